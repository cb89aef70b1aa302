// The rule for the names of attribute values that callers choose.
#pragma once

#include "runtime/counted_string.h"
#include "runtime/result.h"

namespace attrclient {

inline constexpr std::uint16_t kMaxValueNameBytes = 24;

// Measures `name` into `measured` (as RtlInitUnicodeString does) and admits a
// name of 1 to 12 UTF-16 units that does not begin with "$": 0 when good,
// 0x80070057 when empty or null, 0x8007007B (traced with the name) otherwise.
ResultCode CheckValueName(const char16* name, CountedString* measured);

}  // namespace attrclient
