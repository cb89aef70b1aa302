// The files a command works on: its FILE operands, and with -R every file and
// folder beneath a folder among them (symbolic links are not followed, and
// are skipped beneath a folder), in the order of their paths.
#pragma once

#include <string>
#include <vector>

namespace attrctl {

// Throws ToolFailure when a folder cannot be read.
std::vector<std::string> ExpandFiles(const std::vector<std::string>& operands, bool recursive);

}  // namespace attrctl
