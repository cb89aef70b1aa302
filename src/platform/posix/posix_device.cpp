// The attribute device on POSIX. Until a device is configured there is none.
#include "platform/posix/posix_parts.h"

namespace attrclient::platform::posix {

Handle CreateFileW(const char16*, std::uint32_t, std::uint32_t, void*, std::uint32_t, std::uint32_t, Handle) {
    SetLastError(kErrorFileNotFound);
    return InvalidHandle();
}

bool DeviceIoControl(Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                     std::uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    SetLastError(kErrorInvalidHandle);
    return false;
}

void ForgetDeviceHandle(Handle) {}

}  // namespace attrclient::platform::posix
