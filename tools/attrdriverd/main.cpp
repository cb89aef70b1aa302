// attrdriverd: the reference driver as a process of its own, serving the
// attribute device on a Unix stream socket to any number of client processes
// (ATTRCLIENT_DEVICE=unix:PATH). Each connection is served by a thread of its
// own; the handle values a client sends are its own descriptors, found
// through /proc/PID/fd. SIGTERM and SIGINT end it cleanly: the socket is
// removed and every connection closed.
#include "connection.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr char kUsage[] =
    "usage: attrdriverd --socket PATH\n"
    "\n"
    "Serves the attribute device on the Unix stream socket PATH; point clients at it\n"
    "with ATTRCLIENT_DEVICE=unix:PATH. Values are kept in the files' extended\n"
    "attributes, definitions and what files cannot hold in the database under\n"
    "ATTRCLIENT_STORE (else $XDG_DATA_HOME/attrclient, else ~/.local/share/attrclient).\n"
    "Runs until SIGTERM or SIGINT.\n";

// The connections being served, so that shutdown can close them and wait.
class Connections {
public:
    void Start(int fd) {
        std::lock_guard<std::mutex> hold(lock_);
        Reap();
        auto& entry = entries_.emplace_back();
        entry.fd = fd;
        entry.thread = std::thread([this, &entry] {
            attrdriverd::ServeConnection(entry.fd);
            // Closed under the lock, so that StopAll never shuts down a
            // descriptor number that has been given out again.
            std::lock_guard<std::mutex> done(lock_);
            close(entry.fd);
            entry.done = true;
        });
    }

    // Ends every connection: the reads of their threads return, and they close.
    void StopAll() {
        std::unique_lock<std::mutex> hold(lock_);
        for (auto& entry : entries_)
            if (!entry.done) shutdown(entry.fd, SHUT_RDWR);
        for (auto& entry : entries_) {
            hold.unlock();
            if (entry.thread.joinable()) entry.thread.join();
            hold.lock();
        }
        entries_.clear();
    }

private:
    struct Entry {
        int fd = -1;
        bool done = false;
        std::thread thread;
    };

    // Joins the threads whose connections have ended; the lock is held.
    void Reap() {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = entries_.erase(it);
        }
    }

    std::mutex lock_;
    std::list<Entry> entries_;
};

int Listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "attrdriverd: socket path too long or empty: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("attrdriverd: socket");
        return -1;
    }
    // A socket left behind by a driver that is gone is taken over; one that
    // still answers is not.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) close(probe);
        if (live) {
            std::fprintf(stderr, "attrdriverd: %s is served by another process already\n", path.c_str());
            close(fd);
            return -1;
        }
        unlink(path.c_str());
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
        std::fprintf(stderr, "attrdriverd: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--socket" && i + 1 < argc) {
            path = argv[++i];
        } else if (arg.rfind("--socket=", 0) == 0) {
            path = arg.substr(9);
        } else {
            std::fprintf(stderr, "attrdriverd: unknown argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (path.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // The signals arrive through a descriptor; no thread is interrupted by them.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &stopping, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("attrdriverd: signalfd");
        return 1;
    }

    const int listener = Listen(path);
    if (listener < 0) return 1;
    std::printf("attrdriverd: serving %s\n", path.c_str());
    std::fflush(stdout);

    Connections connections;
    int status = 0;
    for (;;) {
        pollfd waiting[2] = {{listener, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("attrdriverd: poll");
            status = 1;
            break;
        }
        if (waiting[1].revents != 0) break;
        if (waiting[0].revents == 0) continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            std::perror("attrdriverd: accept");
            continue;
        }
        connections.Start(fd);
    }
    close(listener);
    unlink(path.c_str());
    connections.StopAll();
    close(signals);
    return status;
}
