#include "target_file.h"

#include "failures.h"

#include <attrclient/attrclient.hpp>

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace attrctl {

#if defined(_WIN32)

namespace {

std::string SystemMessage(DWORD error) {
    wchar_t text[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text / sizeof text[0], nullptr);
    std::string message = "system error " + std::to_string(error);
    if (length == 0) return message;
    std::string reason = attrclient::to_utf8(attrclient::text_view(text, length));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
    return message + " (" + reason + ")";
}

}  // namespace

TargetFile::TargetFile(const std::string& path, FileAccess access) {
    // Writing values changes the file's attributes, not its content: a
    // read-only file can carry them as well.
    const DWORD wanted = access == FileAccess::Write ? GENERIC_READ | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA
                                                     : GENERIC_READ;
    // Backup semantics lets a folder be opened like a file.
    HANDLE h = CreateFileW(attrclient::to_utf16(path).c_str(), wanted,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw ToolFailure{"cannot open: " + SystemMessage(GetLastError())};
    }
    handle_ = h;
}

TargetFile::~TargetFile() { CloseHandle(handle_); }

#else

TargetFile::TargetFile(const std::string& path, FileAccess) {
    // Extended attributes are checked against the file's permissions, not
    // the descriptor's mode, so a read-only descriptor serves writes too, and
    // folders open the same way. O_NONBLOCK keeps a FIFO from hanging us.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw ToolFailure{std::string("cannot open: ") + std::strerror(errno)};
    handle_ = reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd));
}

TargetFile::~TargetFile() { close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle_))); }

#endif

}  // namespace attrctl
