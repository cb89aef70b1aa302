// attrdriverd: the reference driver as a process of its own, serving the
// attribute device on a Unix stream socket to any number of client processes
// (ATTRCLIENT_DEVICE=unix:PATH). Each connection is served by a thread of its
// own, which acts on files with the credentials of the process that
// connected; the handle values a client sends are its own descriptors, taken
// from it through a pidfd. SIGTERM and SIGINT end it cleanly: a socket it
// made is removed and every connection closed.
//
// Thread per connection is chosen over an event loop because the thread
// takes on its peer's credentials once, when the connection opens; a shared
// loop would change them for every call, which costs about 16 times the
// attribute read it guards (bench/daemon_bench.cpp).
#include "connections.h"
#include "listener.h"
#include "log.h"
#include "options.h"
#include "reclaim.h"

#include "refdriver/posix/database.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef ATTRDRIVERD_VERSION
#define ATTRDRIVERD_VERSION "unknown"
#endif

namespace {

using attrdriverd::LogLevel;

// Waiting after a failed accept, so that a full descriptor table is not
// polled at full speed: from a little, doubling, up to a second.
constexpr int kFirstBackoffMs = 10;
constexpr int kLongestBackoffMs = 1000;

constexpr int kMallocArenas = 4;

// Failures of accept that say this process or the system is out of something.
bool IsExhaustion(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

int Serve(int listener, int signals, attrdriverd::Connections& connections, const attrdriverd::Log& log) {
    attrdriverd::RepeatedFailure acceptFailures(log, "cannot accept connections");
    int backoffMs = 0;
    for (;;) {
        pollfd waiting[2] = {{signals, POLLIN, 0}, {listener, POLLIN, 0}};
        // While backing off only the signals are waited for.
        const int ready = poll(waiting, backoffMs > 0 ? 1 : 2, backoffMs > 0 ? backoffMs : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            log.Write(LogLevel::Error, "poll: %s", std::strerror(errno));
            return 1;
        }
        if (waiting[0].revents != 0) return 0;
        if (backoffMs == 0 && waiting[1].revents == 0) continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) {
                backoffMs = 0;
                continue;
            }
            acceptFailures.Report(errno);
            backoffMs = IsExhaustion(errno) ? std::min(std::max(backoffMs * 2, kFirstBackoffMs), kLongestBackoffMs)
                                            : kFirstBackoffMs;
            continue;
        }
        if (backoffMs > 0) acceptFailures.Clear();
        backoffMs = 0;
        connections.Start(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    attrdriverd::Options options;
    std::string problem;
    switch (attrdriverd::ParseOptions(argc, argv, &options, &problem)) {
        case attrdriverd::Parsed::Help: std::fputs(attrdriverd::kUsage, stdout); return 0;
        case attrdriverd::Parsed::Version: std::printf("attrdriverd %s\n", ATTRDRIVERD_VERSION); return 0;
        case attrdriverd::Parsed::Bad:
            std::fprintf(stderr, "attrdriverd: %s\n%s", problem.c_str(), attrdriverd::kUsage);
            return 2;
        case attrdriverd::Parsed::Run: break;
    }
    if (options.reclaim) return attrdriverd::RunReclaim();
    const attrdriverd::Log log(options.logLevel);

    // A connection holds its socket, its peer's pidfd and its database's
    // files: the soft limit on descriptors goes up to what the hard one allows.
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < descriptors.rlim_max) {
        descriptors.rlim_cur = descriptors.rlim_max;
        setrlimit(RLIMIT_NOFILE, &descriptors);
    }

    // glibc gives threads up to eight malloc arenas per core, and each arena
    // keeps what a large call left fragmented in it (some 35 MB after a
    // listing of a 64 MB catalog): twenty connections that had each listed
    // one held 835 MB at rest. A few arenas shared by all connections bound
    // that; the allocator seam's per-thread lists keep their hot blocks anyway.
    mallopt(M_ARENA_MAX, kMallocArenas);

    // The signals arrive through a descriptor; no thread is interrupted by them.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &stopping, SFD_CLOEXEC);
    if (signals < 0) {
        log.Write(LogLevel::Error, "signalfd: %s", std::strerror(errno));
        return 1;
    }

    const attrdriverd::Listener listener = attrdriverd::OpenListener(options, log);
    if (listener.fd < 0) return 1;
    // Never blocked in accept: a connection that is gone by the time it is
    // accepted, or a retry after a failure, must not keep signals waiting.
    if (const int flags = fcntl(listener.fd, F_GETFL); flags < 0 || fcntl(listener.fd, F_SETFL, flags | O_NONBLOCK) != 0)
        log.Write(LogLevel::Warning, "cannot make the listening socket non-blocking: %s", std::strerror(errno));

    // Made and kept open with the daemon's own credentials: the connections
    // open it before they take on their peers', who need no rights to its
    // files, and its write-ahead log stays in place while any is open.
    attrclient::refdriver::posix::Database database;
    if (database.Open(true) != attrclient::refdriver::StoreStatus::Ok)
        log.Write(LogLevel::Warning, "cannot make or open the database; definitions and large values will fail");

    const attrdriverd::AccountLimits& limits = options.limits;
    log.Write(LogLevel::Info,
              "serving %s (at most %zu connections, %zu per user; memory %zu MB, %zu MB per user, %zu MB kept per "
              "connection; idle timeout %d s)",
              listener.activated ? "the socket passed in" : listener.path.c_str(), limits.maxConnections,
              limits.maxConnectionsPerUser, limits.maxMemory >> 20, limits.maxMemoryPerUser >> 20,
              limits.maxKeptPerConnection >> 20, options.idleTimeoutSeconds);
    // Kept for those who wait for the daemon to come up by its output.
    if (!listener.activated) {
        std::printf("attrdriverd: serving %s\n", listener.path.c_str());
        std::fflush(stdout);
    }

    int status = 0;
    {
        attrdriverd::UserAccounts accounts(limits, geteuid());
        attrdriverd::Connections connections(
            attrdriverd::ConnectionSettings{options.idleTimeoutSeconds, &log, &accounts});
        status = Serve(listener.fd, signals, connections, log);
        close(listener.fd);
        if (!listener.path.empty()) unlink(listener.path.c_str());
        connections.StopAll();
    }
    log.Write(LogLevel::Info, "stopped");
    close(signals);
    return status;
}
