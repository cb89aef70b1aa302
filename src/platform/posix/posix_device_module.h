// Finds and loads the driver module behind the builtin device.
#pragma once

#include "platform/device_module.h"

namespace attrclient::platform::posix {

// The module named by ATTRCLIENT_DRIVER_MODULE, or kDeviceModuleFile in the
// folder of the file this code was loaded from (the library, or a program
// that links it statically). Null when it cannot be loaded or is not a driver
// module; the trace then names the file looked for and why. A module once
// loaded stays loaded for the life of the process, as a driver does.
const DeviceModule* LoadDeviceModule();

}  // namespace attrclient::platform::posix
