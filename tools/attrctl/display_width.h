// How many terminal columns a UTF-8 text takes, so that tables line up with
// wide (East Asian, emoji) and combining characters in them.
#pragma once

#include <cstddef>
#include <string_view>

namespace attrctl {

// Wide characters count 2, combining marks and zero-width characters 0,
// everything else 1. Bytes that are not UTF-8 count 1 each.
std::size_t DisplayWidth(std::string_view utf8);

}  // namespace attrctl
