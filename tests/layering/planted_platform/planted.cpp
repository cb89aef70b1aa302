// Planted offences for the include check's own test; never compiled.
#include "platform/platform.h"
#include "clientdll/frame/allocation.h"
