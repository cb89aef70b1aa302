#include "settings.h"

#include "escaping.h"
#include "failures.h"
#include "typed_value.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace attrctl {
namespace {

#if !defined(_WIN32)

bool ValidDevice(std::string_view device) {
    return device == "builtin" || device == "none" || (device.substr(0, 5) == "unix:" && device.size() > 5);
}

// Codes of the library's own rules, which no setting explains.
bool RuleCode(ResultCode code) {
    return code == ATTR_E_NOT_FOUND || code == ATTR_E_INVALID_NAME || code == ATTR_E_INVALID_ARG ||
           code == ATTR_E_MORE_DATA || code == ATTR_E_NO_MORE_ITEMS || code == ATTR_E_TYPE_MISMATCH ||
           code == ATTR_E_OUT_OF_MEMORY;
}

// STATUS_ACCESS_DENIED of a driver, as a result code.
constexpr std::uint32_t kDriverAccessDenied = 0xC0000022u | 0x10000000u;

// Unset and empty both come back as "", so callers treat an empty variable as one that names
// nothing.
std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string ConnectProblem(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below takes the closing zero byte along, so a path as long as sun_path is already
    // too long: where that array has 108 bytes, 107 fit.
    if (path.size() >= sizeof address.sun_path)
        return "the socket path " + EscapedPath(path) + " is longer than the system's " +
               std::to_string(sizeof address.sun_path - 1) + " bytes";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
    const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    // The socket answers now, so the setting does not explain the failure.
    if (connected == 0) return std::string();
    return "cannot connect to " + EscapedPath(path) + ": " + std::strerror(error);
}

// The store folder as the builtin device finds it, and the setting that named it.
std::string StoreFolder(std::string* setting) {
    std::string store = Setting("ATTRCLIENT_STORE");
    if (!store.empty()) {
        *setting = "ATTRCLIENT_STORE";
        return store;
    }
    const std::string data = Setting("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over and the search goes on to HOME.
    if (!data.empty() && data[0] == '/') {
        *setting = "XDG_DATA_HOME";
        return data + "/attrclient";
    }
    std::string home = Setting("HOME");
    // Without HOME the user database gives the folder, yet the setting is still reported as HOME.
    if (home.empty()) {
        const passwd* entry = getpwuid(getuid());
        if (entry != nullptr && entry->pw_dir != nullptr) home = entry->pw_dir;
    }
    *setting = "HOME";
    return home.empty() ? std::string() : home + "/.local/share/attrclient";
}

std::string StoreProblem() {
    std::string setting;
    const std::string folder = StoreFolder(&setting);
    if (folder.empty()) return "no store folder: neither ATTRCLIENT_STORE, XDG_DATA_HOME nor HOME names one";
    const std::string named = setting == "ATTRCLIENT_STORE" ? "ATTRCLIENT_STORE=" + EscapedPath(folder)
                                                             : "the store " + EscapedPath(folder) + " (from " + setting + ")";
    // The nearest folder that exists is where the store is made or written.
    std::string existing = folder;
    struct stat st {};
    while (stat(existing.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return "cannot reach " + named + ": " + std::strerror(errno);
        const std::size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return std::string();
        existing.resize(slash);
    }
    if (!S_ISDIR(st.st_mode))
        return existing == folder ? named + " is not a folder"
                                  : named + " cannot be made: " + EscapedPath(existing) + " is not a folder";
    if (access(existing.c_str(), W_OK | X_OK) != 0)
        return "cannot write " + (existing == folder ? named : EscapedPath(existing) + ", where " + named +
                                                                   " is to be made") + ": " + std::strerror(errno);
    const std::string database = folder + "/attrclient.db";
    if (existing == folder && stat(database.c_str(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || access(database.c_str(), R_OK | W_OK) != 0))
        return "cannot write the database " + EscapedPath(database) + " of " + named + ": " +
               (S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file");
    return std::string();
}

// Why the library would not apply the trace setting `text`, or "": the
// library reads "level=N" (0 to 255) and "flags=N" (32 bits), comma
// separated, then "file=PATH", which is required and takes the rest.
std::string TraceProblem(std::string_view text) {
    while (!text.empty()) {
        if (text.substr(0, 5) == "file=") {
            const std::string file(text.substr(5));
            if (file.empty()) return "file= names no file";
            // O_NONBLOCK: a FIFO named here must not hang the command.
            const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
                return std::string();
            }
            if (errno != ENOENT) return "cannot open the trace file " + EscapedPath(file) + ": " + std::strerror(errno);
            const std::size_t slash = file.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
            if (access(folder.c_str(), W_OK | X_OK) != 0)
                return "cannot make the trace file " + EscapedPath(file) + ": " + std::strerror(errno);
            return std::string();
        }
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::string_view key = item.substr(0, item.find('=') == std::string_view::npos ? item.size() : item.find('=') + 1);
        const std::uint64_t limit = key == "level=" ? 0xFF : key == "flags=" ? 0xFFFFFFFFu : 0;
        if (limit == 0) {
            // Appended piece by piece: "literal" + std::string trips a false
            // -Wrestrict of GCC 12.
            std::string problem(1, '"');
            problem += EscapedPath(item);
            problem += "\" is not level=N, flags=N or file=PATH";
            return problem;
        }
        try {
            ParseNumber(item.substr(key.size()), item.substr(0, key.size() - 1), limit);
        } catch (const UsageError& error) {
            return error.message;
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return "file=PATH is missing: nothing is traced without a file";
}

#endif

}  // namespace

void WarnAboutTraceSetting() {
#if !defined(_WIN32)
    const char* text = std::getenv("ATTRCLIENT_TRACE");
    if (text == nullptr) return;
    const std::string problem = TraceProblem(text);
    if (!problem.empty())
        std::fprintf(stderr, "attrctl: warning: ATTRCLIENT_TRACE='%s' traces nothing: %s\n", EscapedPath(text).c_str(),
                     problem.c_str());
#endif
}

void ApplyDeviceSetting(const CommandLine& line) {
#if defined(_WIN32)
    if (line.device)
        throw UsageError{"--device chooses among the drivers of POSIX builds; on Windows the driver is the kernel's"};
#else
    if (line.device) {
        if (!ValidDevice(*line.device))
            throw UsageError{"--device '" + EscapedPath(*line.device) + "' is not builtin, unix:PATH or none"};
        // The 1 replaces an inherited value, so --device wins, and the early return leaves a wrong
        // inherited value unmentioned.
        setenv("ATTRCLIENT_DEVICE", line.device->c_str(), 1);
        return;
    }
    const char* device = std::getenv("ATTRCLIENT_DEVICE");
    if (device != nullptr && !ValidDevice(device))
        throw ToolFailure{"ATTRCLIENT_DEVICE='" + EscapedPath(device) + "' is not builtin, unix:PATH or none"};
#endif
}

std::string ExplainFailure(ResultCode code) {
#if defined(_WIN32)
    (void)code;
    return std::string();
#else
    // Access denied is also what the file's own permissions or a definition's
    // rules give; it is explained only where a setting shows the reason.
    const bool denied = code == ATTR_E_ACCESS_DENIED || static_cast<std::uint32_t>(code) == kDriverAccessDenied;
    if (code >= 0 || (!denied && ((static_cast<std::uint32_t>(code) & 0xFFFF0000u) != 0x80070000u || RuleCode(code))))
        return std::string();
    const std::string device = Setting("ATTRCLIENT_DEVICE");
    if (device == "none") return denied ? std::string() : "ATTRCLIENT_DEVICE=none: no device is configured";
    if (device.compare(0, 5, "unix:") == 0) return ConnectProblem(device.substr(5));
    return StoreProblem();
#endif
}

}  // namespace attrctl
