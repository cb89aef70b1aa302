// What the POSIX stand-in knows of each open device handle: the access it was
// opened with and the device behind it. The kernel keeps this on Windows.
#pragma once

#include "platform/device_module.h"
#include "platform/platform.h"

#include <cstdint>

namespace attrclient::platform::posix {

enum class DeviceKind : std::uint8_t { UnixSocket, Builtin };

struct DeviceHandleInfo {
    int descriptor = -1;
    std::uint32_t access = 0;
    DeviceKind kind = DeviceKind::UnixSocket;
    void* state = nullptr;                  // the in-process device's own state, if any
    const DeviceModule* module = nullptr;   // and the module that serves it
};

// Returns false only when the memory for the entry cannot be had; any number
// of handles may be kept. A descriptor holds at most one entry: a second
// replaces the first.
bool RememberDevice(const DeviceHandleInfo& info);
// Copies the entry of `descriptor` into `info`; false for a handle that is no device.
bool LookUpDevice(int descriptor, DeviceHandleInfo* info);
// Removes the entry; returns it in `info` when there was one.
bool ForgetDevice(int descriptor, DeviceHandleInfo* info);

}  // namespace attrclient::platform::posix
