/*
 * Provides the listening Unix socket, either one passed by a service manager through the LISTEN_*
 * variables or one made at the configured path. A passed socket wins; if it is unusable, opening
 * fails rather than falling back to the path. A socket made here gets its group and mode before it
 * starts to listen.
 */
#include "listener.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace attrdriverd {
namespace {

// The first descriptor a service manager passes.
constexpr int kFirstPassed = 3;

// Also false for a descriptor that is closed or no socket, since getsockopt fails on it. `length`
// is set anew each time because the call overwrites it.
bool IsListeningStreamSocket(int fd) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX) return false;
    length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) return false;
    length = sizeof value;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value != 0;
}

// -1: nothing was passed to this process; -2: something unusable was.
int PassedSocket(const Log& log) {
    // LISTEN_PID must name this process; otherwise the variables were inherited and meant for
    // another one. Text that is no number reads as 0 and matches no process.
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (pid == nullptr || fds == nullptr || std::strtol(pid, nullptr, 10) != getpid()) return -1;
    const long count = std::strtol(fds, nullptr, 10);
    // Not handed on to anything this process might start.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (count < 1) return -1;
    if (count > 1) log.Write(LogLevel::Warning, "%ld sockets passed; serving the first only", count);
    if (!IsListeningStreamSocket(kFirstPassed)) {
        log.Write(LogLevel::Error, "the socket passed is not a listening Unix stream socket");
        return -2;
    }
    // A passed descriptor had to survive exec to get here, so the flag has to be set now.
    fcntl(kFirstPassed, F_SETFD, FD_CLOEXEC);
    return kFirstPassed;
}

int MakeSocket(const Options& options, const Log& log) {
    const std::string& path = options.socket;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing null: with a 108-byte sun_path, 107 characters fit.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        log.Write(LogLevel::Error, "socket path too long or empty: %s", path.c_str());
        return -1;
    }
    // -1 means no group was asked for, and chown is then skipped.
    gid_t groupId = static_cast<gid_t>(-1);
    if (!options.group.empty()) {
        const struct group* found = getgrnam(options.group.c_str());
        if (found == nullptr) {
            log.Write(LogLevel::Error, "no group %s", options.group.c_str());
            return -1;
        }
        groupId = found->gr_gid;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log.Write(LogLevel::Error, "socket: %s", std::strerror(errno));
        return -1;
    }
    // A socket left behind by a driver that is gone is taken over; one that
    // still answers is not.
    struct stat st {};
    // lstat does not follow a symbolic link, and anything other than a socket is left in place, so
    // that bind fails on it instead.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) close(probe);
        if (live) {
            log.Write(LogLevel::Error, "%s is served by another process already", path.c_str());
            close(fd);
            return -1;
        }
        unlink(path.c_str());
    }
    // Made with no rights for anyone, so that nobody connects before the
    // mode and group are as asked.
    const mode_t umaskBefore = umask(0777);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(umaskBefore);
    // The group is set before chmod grants any rights, so the mode never applies to the wrong
    // group. Evaluation stops at the first failure, which leaves its errno for the message.
    if (!bound || (groupId != static_cast<gid_t>(-1) && chown(path.c_str(), static_cast<uid_t>(-1), groupId) != 0) ||
        chmod(path.c_str(), options.mode) != 0 || listen(fd, SOMAXCONN) != 0) {
        log.Write(LogLevel::Error, "cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        // Only a path that this bind created is removed.
        if (bound) unlink(path.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Listener OpenListener(const Options& options, const Log& log) {
    Listener listener;
    const int passed = PassedSocket(log);
    if (passed == -2) return listener;
    if (passed >= 0) {
        listener.fd = passed;
        listener.activated = true;
        return listener;
    }
    if (options.socket.empty()) {
        log.Write(LogLevel::Error, "no --socket given and no socket passed (LISTEN_FDS)");
        return listener;
    }
    listener.fd = MakeSocket(options, log);
    // The path is filled in only for a socket made here, not for a passed one.
    if (listener.fd >= 0) listener.path = options.socket;
    return listener;
}

}  // namespace attrdriverd
