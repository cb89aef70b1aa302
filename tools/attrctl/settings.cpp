/*
 * Checks which device the library is told to use, and afterwards looks in the environment for the
 * cause of a failed call. ApplyDeviceSetting writes --device into ATTRCLIENT_DEVICE, and
 * ExplainFailure reads that variable afresh, so the first has to run before the second for
 * --device to count. The explanation comes from trying things again: a connection to the socket,
 * or a walk up the store folder with a test of its permissions. On Windows --device is refused and
 * no failure is explained.
 */
#include "settings.h"

#include "escaping.h"
#include "failures.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if !defined(_WIN32)
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace attrctl {
namespace {

// The size test refuses a bare "unix:" with no path. An empty value is refused too, since it
// matches none of the three forms.
bool ValidDevice(std::string_view device) {
    return device == "builtin" || device == "none" || (device.substr(0, 5) == "unix:" && device.size() > 5);
}

#if !defined(_WIN32)

// Codes of the library's own rules, which no setting explains.
bool RuleCode(ResultCode code) {
    return code == ATTR_E_NOT_FOUND || code == ATTR_E_INVALID_NAME || code == ATTR_E_INVALID_ARG ||
           code == ATTR_E_MORE_DATA || code == ATTR_E_NO_MORE_ITEMS || code == ATTR_E_TYPE_MISMATCH ||
           code == ATTR_E_OUT_OF_MEMORY || code == ATTR_E_ACCESS_DENIED;
}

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
    // Climbs until something exists: for /a/b/c with only /a there, it tries /a/b/c, /a/b and /a.
    // ENOTDIR keeps climbing as well, so that the plain file standing in the way is found and
    // named below.
    while (stat(existing.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return "cannot reach " + named + ": " + std::strerror(errno);
        const std::size_t slash = existing.find_last_of('/');
        // Nothing is left to climb to but the root or the working folder, and the search ends
        // without an explanation.
        if (slash == std::string::npos || slash == 0) return std::string();
        existing.resize(slash);
    }
    if (!S_ISDIR(st.st_mode))
        return existing == folder ? named + " is not a folder"
                                  : named + " cannot be made: " + EscapedPath(existing) + " is not a folder";
    // Making an entry in a folder takes both write and search permission.
    if (access(existing.c_str(), W_OK | X_OK) != 0)
        return "cannot write " + (existing == folder ? named : EscapedPath(existing) + ", where " + named +
                                                                   " is to be made") + ": " + std::strerror(errno);
    const std::string database = folder + "/attrclient.db";
    // A database that does not exist yet is no problem, so its permissions are tested only when
    // stat finds it.
    if (existing == folder && stat(database.c_str(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || access(database.c_str(), R_OK | W_OK) != 0))
        return "cannot write the database " + EscapedPath(database) + " of " + named + ": " +
               (S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file");
    return std::string();
}

#endif

}  // namespace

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
    // Only failures whose upper half is 0x8007 go further, less the rule codes: 0x80070005 passes
    // the mask, but as ATTR_E_ACCESS_DENIED it is left unexplained.
    if (code >= 0 || (static_cast<std::uint32_t>(code) & 0xFFFF0000u) != 0x80070000u || RuleCode(code))
        return std::string();
    const std::string device = Setting("ATTRCLIENT_DEVICE");
    if (device == "none") return "ATTRCLIENT_DEVICE=none: no device is configured";
    if (device.compare(0, 5, "unix:") == 0) return ConnectProblem(device.substr(5));
    // An unset device counts as builtin here, so the store is examined.
    return StoreProblem();
#endif
}

}  // namespace attrctl
