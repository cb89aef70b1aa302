// The settings of the environment that decide where the library's requests
// go: ATTRCLIENT_DEVICE (or --device) and, for the builtin device, the
// store folder. A wrong setting is named with its value, and a failed call
// that a setting explains is told why, with the path and the system's reason.
#pragma once

#include "command_line.h"

#include <attrclient/attrclient.h>

#include <string>

namespace attrctl {

// Applies --device to the environment the library reads, and checks the
// setting: builtin, none or unix:PATH. Throws UsageError for a wrong
// --device, ToolFailure for a wrong ATTRCLIENT_DEVICE.
void ApplyDeviceSetting(const CommandLine& line);

// Warns on the standard error when ATTRCLIENT_TRACE is set but the library
// cannot apply it (it says nothing itself): a setting it does not read, or a
// trace file that cannot be opened.
void WarnAboutTraceSetting();

// What the settings say about a call that failed with `code`: "" when they
// explain nothing, else e.g. "cannot connect to PATH: Connection refused".
std::string ExplainFailure(ResultCode code);

}  // namespace attrctl
