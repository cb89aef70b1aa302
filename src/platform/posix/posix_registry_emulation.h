// The registry of the POSIX stand-in: an in-memory tree of keys and values
// under HKEY_LOCAL_MACHINE, empty until a test fills it. RegOpenKeyExW,
// RegQueryValueExW and RegCloseKey of the POSIX side read it.
//
// Fill and clear it while no key is open and no other thread reads it. Its
// memory comes from the real allocator, not from one a test put in the seam,
// as the registry of a real system would not count among the library's blocks.
#pragma once

#include "platform/platform.h"

namespace attrclient::platform::posix {

inline constexpr std::uint32_t kRegistryDword = 4;  // REG_DWORD

// Creates the key at `path` (backslash-separated, below HKEY_LOCAL_MACHINE)
// and every key above it. False when memory ran out.
bool EmulatedRegistryCreateKey(const char16* path);

// Sets a value of the key at `path`, creating the key when missing; an empty
// or null name is the key's default value. False when memory ran out.
bool EmulatedRegistrySetValue(const char16* path, const char16* name, std::uint32_t type, const void* data,
                              std::uint32_t size);
bool EmulatedRegistrySetDword(const char16* path, const char16* name, std::uint32_t value);

// Removes every key and value.
void EmulatedRegistryClear();

}  // namespace attrclient::platform::posix
