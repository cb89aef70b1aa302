// The registry on POSIX: empty; no key can be opened.
#include "platform/posix/posix_parts.h"

namespace attrclient::platform::posix {

std::int32_t RegOpenKeyExW(RegistryKey, const char16*, std::uint32_t, std::uint32_t, RegistryKey* result) {
    if (result != nullptr) *result = nullptr;
    return static_cast<std::int32_t>(kErrorFileNotFound);
}
std::int32_t RegQueryValueExW(RegistryKey, const char16*, std::uint32_t*, std::uint32_t*, void*, std::uint32_t*) {
    return static_cast<std::int32_t>(kErrorFileNotFound);
}
std::int32_t RegCloseKey(RegistryKey) { return 0; }

}  // namespace attrclient::platform::posix
