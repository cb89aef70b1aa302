// Measuring a caller's terminated text against a limit.
#pragma once

#include "platform/platform.h"

#include <cstddef>

namespace attrclient {

// Units before the terminator, counted no further than one past `limit`, so
// that an overlong text is known as such without walking all of it.
inline std::size_t UnitsUpTo(const platform::char16* text, std::size_t limit) {
    std::size_t units = 0;
    while (units <= limit && text[units] != 0) ++units;
    return units;
}

}  // namespace attrclient
