// No in-process driver is linked in yet: the builtin device does not exist.
#include "platform/posix/posix_builtin_device.h"

#include "platform/platform.h"

namespace attrclient::platform::posix {

void* OpenBuiltinDevice(std::uint32_t, std::uint32_t* error) {
    *error = kErrorFileNotFound;
    return nullptr;
}

bool BuiltinDeviceControl(void*, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                          std::uint32_t* returned, std::uint32_t* error) {
    *returned = 0;
    *error = kErrorInvalidHandle;
    return false;
}

void CloseBuiltinDevice(void*) {}

}  // namespace attrclient::platform::posix
