// The three ways a command of attrctl ends badly, each with its exit status:
// a wrong command line (2), a call of the library that failed (1), and any
// other failure of the tool, such as a file it cannot open (1). A command
// over several files turns the last two into a FileError of the file and
// goes on.
#pragma once

#include <attrclient/attrclient.h>

#include <optional>
#include <string>

namespace attrctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct UsageError {
    std::string message;
};

struct CallFailed {
    std::string call;  // the operation of the library, e.g. "OpenDefinitionWithAccessCheck"
    ResultCode code;
    std::string context = {};  // what it means here, when the code alone says too little
};

struct ToolFailure {
    std::string message;
};

// What went wrong with one file of a command: the message without the path,
// and the call of the library when one failed. The command reports it with
// the path and goes on with the next file.
struct FileError {
    std::string message;
    std::optional<CallFailed> call;
};

// Throws CallFailed for a negative result; successes, 1 and driver success
// statuses included, come back.
inline ResultCode Check(ResultCode result, const char* call) {
    if (result < 0) throw CallFailed{call, result};
    return result;
}

}  // namespace attrctl
