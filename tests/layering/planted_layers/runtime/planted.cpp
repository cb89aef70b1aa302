#include "platform/platform.h"
// A shared layer reaching into the library:
#include "clientdll/component/component.h"
