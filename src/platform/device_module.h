// What the POSIX stand-in for the system knows of a driver: a module of its
// own (a shared object), loaded when its device is opened, as Windows loads a
// kernel driver. The module exports one C function, kDeviceModuleEntry, that
// returns its table. The platform knows nothing else of the driver.
#pragma once

#include <cstdint>

namespace attrclient::platform {

// The one device name the POSIX stand-in serves; ATTRCLIENT_DEVICE says which
// driver is behind it.
inline constexpr char16_t kAttributeDevicePath[] = u"\\\\.\\QELVAR";

inline constexpr std::uint32_t kDeviceModuleVersion = 1;
inline constexpr char kDeviceModuleEntry[] = "AttrDeviceModuleEntry";
// The module behind the attribute device, looked for beside the library.
inline constexpr char kDeviceModuleFile[] = "libattrdriver.so";

extern "C" {

struct DeviceModule {
    std::uint32_t version;  // kDeviceModuleVersion
    // Opens one device handle's state; null with a system error on failure.
    void* (*Open)(std::uint32_t access, std::uint32_t* error);
    // One device-control call: 0 or a system error; *returned is the byte count
    // of the output written (also with the more-data error).
    std::uint32_t (*Control)(void* state, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                             std::uint32_t outSize, std::uint32_t* returned);
    void (*Close)(void* state);
};

using DeviceModuleEntry = const DeviceModule* (*)();

}  // extern "C"

}  // namespace attrclient::platform
