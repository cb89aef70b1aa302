/*
 * Turns a command's operands into the flat list of paths to work on. Each operand is kept in its
 * given place, and in a recursive run the sorted contents of a folder follow it directly. The walk
 * reports trouble through an error code, which AddBeneath turns into a ToolFailure.
 */
#include "file_targets.h"

#include "escaping.h"
#include "failures.h"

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

void AddBeneath(const std::string& folder, std::vector<std::string>& files) {
    std::error_code error;
    fs::recursive_directory_iterator it(PathOf(folder), fs::directory_options::none, error);
    std::vector<std::string> found;
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_symlink(error)) {
            it.disable_recursion_pending();
            continue;
        }
        found.push_back(StringOf(it->path()));
    }
    // An error ends the loop, so it is looked at here, before the insert: no part of an unreadable
    // folder reaches files.
    if (error) throw ToolFailure{"cannot read the folder " + EscapedPath(folder) + ": " + error.message()};
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
}

}  // namespace

std::vector<std::string> ExpandFiles(const std::vector<std::string>& operands, bool recursive) {
    std::vector<std::string> files;
    for (const std::string& operand : operands) {
        files.push_back(operand);
        std::error_code error;
        // symlink_status does not follow links, so a link to a folder is listed but not entered.
        if (recursive && fs::is_directory(fs::symlink_status(PathOf(operand), error))) AddBeneath(operand, files);
    }
    return files;
}

}  // namespace attrctl
