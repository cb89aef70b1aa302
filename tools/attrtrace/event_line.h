// One readable line per trace record:
//
//   2025-03-01T10:15:02.123456789Z 4242/4243 client 10 verbose file object made, opening it client="c1" handle=0x00001234
//
// time (UTC), process/thread, component, message number, level, the tool's
// text for the message, then each argument as name=value. A record that no
// trace point of the table matches, or whose pieces don't fit its point's
// argument kinds, is shown with its pieces in hexadecimal.
#pragma once

#include "trace_file.h"

#include <cstdint>
#include <string>

namespace attrtrace {

std::string FormatEvent(const TraceRecord& record);

// "YYYY-MM-DDThh:mm:ss.nnnnnnnnnZ" of nanoseconds since 1970-01-01 UTC.
std::string FormatTime(std::uint64_t nanoseconds);

}  // namespace attrtrace
