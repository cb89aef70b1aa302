// The registry reads of the client's POSIX stand-in: the emulated tree of
// posix_registry_emulation.h, empty unless tests fill it.
#pragma once

#include "platform/platform.h"

namespace attrclient::platform::posix {

std::int32_t RegOpenKeyExW(RegistryKey key, const char16* subKey, std::uint32_t options, std::uint32_t access,
                           RegistryKey* result);
std::int32_t RegQueryValueExW(RegistryKey key, const char16* valueName, std::uint32_t* reserved,
                              std::uint32_t* type, void* data, std::uint32_t* dataSize);
std::int32_t RegCloseKey(RegistryKey key);

}  // namespace attrclient::platform::posix
