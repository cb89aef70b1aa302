#include "clientdll/component/failed_call.h"

#include "platform/platform.h"

namespace attrclient {

ResultCode ResultFromFailedCall(std::uint32_t error) {
    return ResultFromSystemError(error == platform::kErrorSuccess ? platform::kErrorGenFailure : error);
}

std::uint32_t LastSystemError() { return platform::System().GetLastError(); }

ResultCode TraceFailedCall(const TracePoint& point, std::uint32_t error) {
    ATTR_TRACE(point, TraceDword{error});
    return ResultFromFailedCall(error);
}

ResultCode TraceFailedCall(const TracePoint& point, TraceDword subject, std::uint32_t error) {
    ATTR_TRACE(point, subject, TraceDword{error});
    return ResultFromFailedCall(error);
}

}  // namespace attrclient
