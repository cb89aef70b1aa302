#include "report.h"

#include "escaping.h"
#include "json_writer.h"
#include "settings.h"

#include <attrclient/attrclient.hpp>

#include <cstdio>

namespace attrctl {
namespace {

// The NT statuses a driver commonly fails a query or update with: the
// description of a driver status names only the number.
struct NamedStatus {
    std::uint32_t status;
    const char* name;
    const char* meaning;
};
constexpr NamedStatus kStatuses[] = {
    {0xC0000001, "STATUS_UNSUCCESSFUL", "the driver could not do it"},
    {0xC0000008, "STATUS_INVALID_HANDLE", "the handle does not name the file that was announced"},
    {0xC000000D, "STATUS_INVALID_PARAMETER", "a request the driver refuses, e.g. a flag bit it does not know"},
    {0xC0000022, "STATUS_ACCESS_DENIED", "the permissions of the file, or of the store, do not allow it"},
    {0xC0000024, "STATUS_OBJECT_TYPE_MISMATCH", "a value of a type the driver does not store"},
    {0xC0000033, "STATUS_OBJECT_NAME_INVALID", "a value name the driver refuses"},
    {0xC000007F, "STATUS_DISK_FULL", "no space left to store the value"},
    {0xC00000BB, "STATUS_NOT_SUPPORTED",
     "no values are kept for a file whose identity does not last (a pipe, a socket, a terminal)"},
    // The driver's own statuses: the value is on the file, but its bytes are
    // not this store's to read.
    {0xE0410001, "VALUE_IN_ANOTHER_STORE",
     "a value kept in another store (another user's, or another store folder's): read it through that store"},
    {0xE0410002, "VALUE_OF_ANOTHER_FILE",
     "a value copied from another file (cp -a and the like), still that file's: set it again, or restore it from "
     "a dump of the original"},
};

std::string Meaning(const attrclient::result_description& d) {
    if (d.family != attrclient::result_family::driver_status) return d.meaning;
    // A status missing from the table keeps the library's own description, so an entry only ever
    // adds a name and an explanation.
    for (const NamedStatus& known : kStatuses)
        if (known.status == d.detail) return d.meaning + ": " + known.name + ", " + known.meaning;
    return d.meaning;
}

void ErrorLine(const std::string& command, const std::string& message) {
    // With an empty command the line starts "attrctl: ", otherwise for example "attrctl def show:
    // ".
    std::fprintf(stderr, "attrctl%s%s: %s\n", command.empty() ? "" : " ", command.c_str(), message.c_str());
}

void CallMembers(JsonWriter& json, const CallFailed& call) {
    const attrclient::result_description d = attrclient::describe(call.code);
    json.Member("call", call.call).Member("code", HexCode(call.code)).Member("name", d.name).Member("meaning",
                                                                                                 Meaning(d));
}

void ErrorJson(const std::string& kind, const std::string& message, const CallFailed* call,
               const std::string& cause = std::string()) {
    JsonWriter json;
    json.BeginObject().Key("error").BeginObject().Member("kind", kind).Member("message", message);
    if (!cause.empty()) json.Member("cause", cause);
    if (call != nullptr) CallMembers(json, *call);
    json.EndObject().EndObject();
    std::fputs(json.Finish().c_str(), stdout);
}

}  // namespace

std::string HexCode(ResultCode code) {
    // Exactly "0x", eight digits and the terminating zero; 5 becomes 0x00000005.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

std::string DescribeResult(ResultCode code) {
    const attrclient::result_description d = attrclient::describe(code);
    return HexCode(code) + " " + d.name + " (" + Meaning(d) + ")";
}

int ReportUsage(const std::string& command, const UsageError& error, bool json) {
    ErrorLine(command, error.message);
    std::fprintf(stderr, "Try 'attrctl %s%s--help'.\n", command.c_str(), command.empty() ? "" : " ");
    if (json) ErrorJson("usage", error.message, nullptr);
    return kExitUsage;
}

std::string DescribeCall(const CallFailed& failure) {
    std::string message = failure.context.empty() ? std::string() : failure.context + ": ";
    message += failure.call + " failed: " + DescribeResult(failure.code);
    // A setting that explains the failure is named with its path and the
    // system's reason; the code alone would not say it.
    const std::string cause = ExplainFailure(failure.code);
    if (!cause.empty()) message += "; " + cause;
    return message;
}

int ReportCall(const std::string& command, const CallFailed& failure, bool json) {
    const std::string message = DescribeCall(failure);
    ErrorLine(command, message);
    if (json) ErrorJson("call", message, &failure, ExplainFailure(failure.code));
    return kExitFailed;
}

void ReportFileProblem(const std::string& command, const std::string& path, const std::string& message) {
    ErrorLine(command, EscapedPath(path) + ": " + message);
}

void JsonFileError(JsonWriter& json, const FileError& error) {
    json.Key("error").BeginObject().Member("kind", error.call ? "call" : "tool").Member("message", error.message);
    if (error.call) CallMembers(json, *error.call);
    json.EndObject();
}

int ReportTool(const std::string& command, const ToolFailure& failure, bool json) {
    ErrorLine(command, failure.message);
    if (json) ErrorJson("tool", failure.message, nullptr);
    return kExitFailed;
}

void NoteSuccessCode(const std::string& command, const char* call, ResultCode code) {
    // Other codes are only noted on stderr, which leaves stdout to the command's output; nothing
    // is thrown or returned, so the caller's status is not changed here.
    if (code == ATTR_S_OK) return;
    ErrorLine(command, std::string("note: ") + call + " answered " + DescribeResult(code));
}

}  // namespace attrctl
