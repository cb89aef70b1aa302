#include "file_targets.h"

#include "escaping.h"
#include "failures.h"
#include "report.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace attrctl {
namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 in attrctl; on Windows the file system's are UTF-16.
fs::path PathOf(const std::string& path) {
#if defined(_WIN32)
    const attrclient::text wide = attrclient::to_utf16(path);
    return fs::path(std::wstring(wide.begin(), wide.end()));
#else
    return fs::path(path);
#endif
}

std::string StringOf(const fs::path& path) {
#if defined(_WIN32)
    const std::wstring wide = path.wstring();
    return attrclient::to_utf8(attrclient::text_view(wide.data(), wide.size()));
#else
    return path.string();
#endif
}

// Everything beneath `folder`; a folder that cannot be read is reported and
// its contents are left out, the rest is still found.
void AddBeneath(const std::string& command, const fs::path& folder, std::vector<std::string>& found, bool& complete) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code kind;
        if (it->is_symlink(kind)) continue;
        found.push_back(StringOf(it->path()));
        if (it->is_directory(kind)) AddBeneath(command, it->path(), found, complete);
    }
    if (error) {
        ReportFileProblem(command, StringOf(folder), "cannot read the folder: " + error.message());
        complete = false;
    }
}

}  // namespace

FileList ExpandFiles(const std::string& command, const std::vector<std::string>& operands, bool recursive) {
    FileList list;
    for (const std::string& operand : operands) {
        list.files.push_back(operand);
        std::error_code error;
        if (!recursive || !fs::is_directory(fs::symlink_status(PathOf(operand), error))) continue;
        std::vector<std::string> found;
        AddBeneath(command, PathOf(operand), found, list.complete);
        std::sort(found.begin(), found.end());
        list.files.insert(list.files.end(), found.begin(), found.end());
    }
    return list;
}

}  // namespace attrctl
