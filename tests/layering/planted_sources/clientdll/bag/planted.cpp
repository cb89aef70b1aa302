// Planted offences for the include check's own test; never compiled.
#include "clientdll/bag/planted.h"
#include "../driver/protocol.h"
#include "planted.h"
