// How attrctl reports what went wrong: one line on the standard error, and
// with --json also an "error" object on the standard output, so that a
// script reading the output sees the failure too. A failure of one file of
// several is a line naming the file; the command goes on.
#pragma once

#include "failures.h"
#include "json_writer.h"

#include <string>

namespace attrctl {

// "0x80070005"
std::string HexCode(ResultCode code);
// "0x80070005 ATTR_E_ACCESS_DENIED (access denied: ...)"
std::string DescribeResult(ResultCode code);
// "Query failed: 0x... NAME (meaning)", after the failure's context and with
// the cause the settings give, if any.
std::string DescribeCall(const CallFailed& failure);

// Each returns the exit status of the failure.
int ReportUsage(const std::string& command, const UsageError& error, bool json);
int ReportCall(const std::string& command, const CallFailed& failure, bool json);
int ReportTool(const std::string& command, const ToolFailure& failure, bool json);

// "attrctl CMD: PATH: message" on the standard error.
void ReportFileProblem(const std::string& command, const std::string& path, const std::string& message);

// Runs `work` for the file at `path`; a failure of it is reported with the
// path and handed back, so that the command goes on with the next file.
template <class Work>
std::optional<FileError> ForFile(const std::string& command, const std::string& path, Work&& work) {
    FileError error;
    try {
        work();
        return std::nullopt;
    } catch (const CallFailed& failure) {
        error = FileError{DescribeCall(failure), failure};
    } catch (const ToolFailure& failure) {
        error = FileError{failure.message, std::nullopt};
    }
    ReportFileProblem(command, path, error.message);
    return error;
}

// "error": {"message", and "call", "code", "name", "meaning" of a failed call}.
void JsonFileError(JsonWriter& json, const FileError& error);

// A non-zero success (partial success, or a driver's success status) is
// worth a note on the standard error; 0 says nothing.
void NoteSuccessCode(const std::string& command, const char* call, ResultCode code);

}  // namespace attrctl
