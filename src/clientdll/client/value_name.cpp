#include "clientdll/client/value_name.h"

#include "wire/protocol.h"
#include "clientdll/trace/trace.h"

namespace attrclient {

ResultCode CheckValueName(const char16* name, CountedString* measured) {
    *measured = MakeCountedString(name);
    // Must come before the next test, which reads the first unit.
    if (measured->Length == 0) return kInvalidArg;
    // 12 units are 24 bytes and pass; 13 are 26 and fail.
    if (measured->Length <= kMaxValueNameBytes && measured->Buffer[0] != protocol::kReservedPrefix) return kOk;
    ATTR_TRACE(trace_points::ValueSetNameRefused, TraceCountedText{measured->Buffer, measured->Length});
    return kInvalidName;
}

}  // namespace attrclient
