// What a failed system call becomes: its last error, traced at the caller's
// point, turned into the caller's result.
#pragma once

#include "runtime/result.h"
#include "clientdll/trace/trace.h"

#include <cstdint>

namespace attrclient {

// The result of a system call that failed with `error`. A failed call that
// reports no error is still a failure.
ResultCode ResultFromFailedCall(std::uint32_t error);

// The system's last error; read it first thing after the call that failed.
std::uint32_t LastSystemError();

// Traces `error` at `point` (one dword) and returns its result.
ResultCode TraceFailedCall(const TracePoint& point, std::uint32_t error);
// The same for a point that names what the call was about before the error.
ResultCode TraceFailedCall(const TracePoint& point, TraceDword subject, std::uint32_t error);

}  // namespace attrclient
