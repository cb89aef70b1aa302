// A run of UTF-16 units that the engine hands to its stores: names, client
// names and definition texts. It points into memory the caller keeps alive for
// the length of one call and is always char16-aligned.
#pragma once

#include "clientdll/bag/counted_string.h"
#include "clientdll/bag/text.h"
#include "clientdll/bag/value_types.h"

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

// UnitsEqual for names of at most 12 units (request entries, keys): at most
// three 8-byte words, the last overlapping the one before, each within both
// runs of units, and no call.
inline bool NameUnitsEqual(Units a, Units b) {
    if (a.count != b.count) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(a.data);
    const auto* q = reinterpret_cast<const unsigned char*>(b.data);
    const std::uint32_t n = a.bytes();
    auto same = [&](std::uint32_t at, auto width) {
        decltype(width) x, y;
        std::memcpy(&x, p + at, sizeof x);
        std::memcpy(&y, q + at, sizeof y);
        return x == y;
    };
    if (n >= 8) {
        for (std::uint32_t at = 0; at + 8 < n; at += 8)
            if (!same(at, std::uint64_t{})) return false;
        return same(n - 8, std::uint64_t{});
    }
    if (n >= 4) return same(0, std::uint32_t{}) && same(n - 4, std::uint32_t{});
    return n == 0 || a.data[0] == b.data[0];
}

inline Units UnitsOf(const CountedString& name) {
    return {name.Buffer, static_cast<std::uint32_t>(name.Length / sizeof(char16))};
}

inline Units UnitsOf(const Text& text) { return {text.data(), static_cast<std::uint32_t>(text.size())}; }

// A bag name for units known to be at most 12 long.
inline CountedString CountedOf(Units units) {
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
