// Below the client, allowed:
#include "clientdll/transport/transport.h"
#include "bag/name_bag.h"
// The driver's side:
#include "refdriver/engine.h"
