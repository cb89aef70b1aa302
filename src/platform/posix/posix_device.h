// The attribute device of the client's POSIX stand-in, chosen by
// ATTRCLIENT_DEVICE at each open (posix_device.cpp).
#pragma once

#include "platform/platform.h"

namespace attrclient::platform::posix {

Handle CreateFileW(const char16* path, std::uint32_t access, std::uint32_t shareMode, void* security,
                   std::uint32_t disposition, std::uint32_t flags, Handle templateFile);
bool DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                     std::uint32_t outSize, std::uint32_t* returned);
// Forgets what the device layer knows of a handle that is being closed.
void ForgetDeviceHandle(Handle handle);

}  // namespace attrclient::platform::posix
