// A counted-string view of a literal key, for handing fixed names to a bag.
#pragma once

#include "runtime/counted_string.h"
#include "wire/value_types.h"

#include <cstddef>

namespace attrclient {

template <std::size_t N>
CountedString KeyName(const char16 (&text)[N]) {
    static_assert(N >= 1 && N <= kMaxBagNameUnits + 1, "bag names are at most 12 units");
    const auto bytes = static_cast<std::uint16_t>((N - 1) * sizeof(char16));
    // The bag never writes through a name it is given.
    return CountedString{bytes, bytes, const_cast<char16*>(text)};
}

}  // namespace attrclient
