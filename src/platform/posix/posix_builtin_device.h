// The in-process device that serves "\\.\QELVAR" when ATTRCLIENT_DEVICE is
// unset or "builtin".
#pragma once

#include <cstdint>

namespace attrclient::platform::posix {

// Opens one connection; returns its state or null with a system error.
void* OpenBuiltinDevice(std::uint32_t access, std::uint32_t* error);
// One device-control call; false with a system error on failure.
bool BuiltinDeviceControl(void* state, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                          std::uint32_t outSize, std::uint32_t* returned, std::uint32_t* error);
void CloseBuiltinDevice(void* state);

}  // namespace attrclient::platform::posix
