#include "clientdll/client/reserved_keys.h"

#include <cstdint>
#include <limits>

namespace attrclient {

ResultCode SetTextValue(NameBag& bag, const CountedString& key, const char16* units, std::size_t count) {
    // Measured wide enough never to wrap; a length that doesn't fit 32 bits is
    // still far beyond the bag's largest value, which the bag refuses unread.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(char16);
    const std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
    return bag.SetString(&key, units, static_cast<std::uint32_t>(bytes < largest ? bytes : largest));
}

}  // namespace attrclient
