// How attrctl reports the end of a command that went wrong: one line on the
// standard error, and with --json also an "error" object on the standard
// output, so that a script reading the output sees the failure too.
#pragma once

#include "failures.h"

#include <string>

namespace attrctl {

// "0x80070005"
std::string HexCode(ResultCode code);
// "0x80070005 ATTR_E_ACCESS_DENIED (access denied: ...)"
std::string DescribeResult(ResultCode code);

// Each returns the exit status of the failure.
int ReportUsage(const std::string& command, const UsageError& error, bool json);
int ReportCall(const std::string& command, const CallFailed& failure, bool json);
int ReportTool(const std::string& command, const ToolFailure& failure, bool json);

// A non-zero success (partial success, or a driver's success status) is
// worth a note on the standard error; 0 says nothing.
void NoteSuccessCode(const std::string& command, const char* call, ResultCode code);

}  // namespace attrctl
