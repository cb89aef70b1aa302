// The store contract naming the engine's reply writer:
#include "refdriver/reply_writer.h"
#include "refdriver/value_sink.h"
