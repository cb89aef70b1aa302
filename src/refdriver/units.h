// A run of UTF-16 units that the engine hands to its stores: names, client
// names and definition texts. It points into memory the caller keeps alive for
// the length of one call and is always char16-aligned.
#pragma once

#include "runtime/counted_string.h"
#include "runtime/text.h"
#include "wire/value_types.h"
#include "platform/debug_check.h"

#include <cstdint>
#include <cstring>

namespace attrclient::refdriver {

struct Units {
    const char16* data = nullptr;
    std::uint32_t count = 0;

    bool empty() const { return count == 0; }
    std::uint32_t bytes() const { return count * static_cast<std::uint32_t>(sizeof(char16)); }
};

// Names of one request often share a length and a first unit ("$"), rarely a
// last one, so that is compared before the rest.
inline bool UnitsEqual(Units a, Units b) {
    if (a.count != b.count) return false;
    if (a.count == 0) return true;
    return a.data[a.count - 1] == b.data[a.count - 1] && std::memcmp(a.data, b.data, a.bytes()) == 0;
}

inline Units UnitsOf(const CountedString& name) {
    return {name.Buffer, static_cast<std::uint32_t>(name.Length / sizeof(char16))};
}

inline Units UnitsOf(const Text& text) { return {text.data(), static_cast<std::uint32_t>(text.size())}; }

// A bag name for units known to be at most 12 long.
inline CountedString CountedOf(Units units) {
    ATTR_DEBUG_CHECK(units.count <= kMaxBagNameUnits);
    const auto bytes = static_cast<std::uint16_t>(units.bytes());
    return {bytes, bytes, const_cast<char16*>(units.data)};
}

// The rule for the names of values: 1 to 12 units, not beginning with "$".
inline constexpr std::uint32_t kMaxValueNameUnits = kMaxBagNameUnits;
inline bool IsValueName(Units name) {
    return name.count >= 1 && name.count <= kMaxValueNameUnits && name.data[0] != u'$';
}
inline bool IsReservedName(const CountedString& name) {
    return name.Length >= sizeof(char16) && name.Buffer[0] == u'$';
}

}  // namespace attrclient::refdriver
