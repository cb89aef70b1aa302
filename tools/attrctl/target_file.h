// The file whose values a command reads or writes, opened by the tool itself
// and handed to the library as a system handle: a file descriptor on POSIX
// (open(2)), a HANDLE on Windows (CreateFileW). Closed when it goes.
#pragma once

#include <attrclient/attrclient.h>

#include <string>

namespace attrctl {

enum class FileAccess { Read, Write };

class TargetFile {
public:
    // Throws ToolFailure with the system's reason (not the path, which the
    // report adds) when the file cannot be opened.
    TargetFile(const std::string& path, FileAccess access);
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    AttrHandle handle() const { return handle_; }

private:
    AttrHandle handle_ = nullptr;
};

}  // namespace attrctl
