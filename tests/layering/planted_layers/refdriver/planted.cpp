#include "refdriver/stores.h"
// A store's folder, above the engine:
#include "refdriver/posix/database.h"
