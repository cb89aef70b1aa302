// The files a command works on: its FILE operands, and with -R every file and
// folder beneath a folder among them (symbolic links are not followed, and
// are skipped beneath a folder), in the order of their paths.
#pragma once

#include <string>
#include <vector>

namespace attrctl {

struct FileList {
    std::vector<std::string> files;
    bool complete = true;  // false when a folder could not be read (reported under `command`)
};

FileList ExpandFiles(const std::string& command, const std::vector<std::string>& operands, bool recursive);

}  // namespace attrctl
