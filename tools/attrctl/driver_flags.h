// The bits of $QueryFlags and $UpdateFlags that the reference driver gives a
// meaning (docs/reference-driver.md). The library passes them through
// untouched; a driver that does not know a bit refuses the request, so an
// older driver answers `list` and `rm` with a failure, never wrongly.
#pragma once

#include <cstdint>

namespace attrctl {

// Query: the names of every value the client name holds on the file, whatever
// names are asked. A value set can only be read by names its reader knows, so
// the reply carries the names under names attrctl can derive: the string
// values "1", "2", ... each hold one value's name. Status 262 says the list
// stopped short.
inline constexpr std::uint32_t kQueryValueNames = 0x2;
// Query: that listing, and beside it each value under its own name, but for
// the values of names of digits only (a listing key could shadow them) and
// those that cannot be read here, which are asked for by name.
inline constexpr std::uint32_t kQueryNamesAndValues = 0x4;

// Update: remove the values the update names instead of writing them.
inline constexpr std::uint32_t kUpdateRemoveValues = 0x1;

}  // namespace attrctl
