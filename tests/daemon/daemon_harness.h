// What the attrdriverd tests drive the daemon with: the daemon as a child
// process (optionally as another user, under resource limits, or started by
// socket activation), raw connections speaking the socket protocol, real
// unprivileged accounts, and code run in a child process as one of them.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_accounts.h"

namespace daemon_test {

using test_accounts::RunQuietly;
using test_accounts::TestGroups;
using test_accounts::TestUser;

// A folder of its own under /tmp, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct DaemonSetup {
    std::vector<std::string> options;  // beyond the socket
    bool activated = false;            // the socket made here and passed as LISTEN_FDS
    uid_t uid = 0;                     // run as this user (0: as the test itself, whoever that is)
    gid_t gid = 0;
    rlim_t maxThreads = 0;             // RLIMIT_NPROC, 0: unchanged
    rlim_t maxDescriptors = 0;         // RLIMIT_NOFILE, 0: unchanged
    rlim_t maxAddressSpace = 0;        // RLIMIT_AS in bytes, 0: unchanged
    std::vector<std::pair<std::string, std::string>> environment = {};  // set for the daemon alone
};

// attrdriverd serving `socket` with the store under `store`, its standard
// error kept in a file.
class Daemon {
public:
    Daemon(const std::string& socket, const std::string& store, const std::string& log, const DaemonSetup& setup);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Whether it came up: its socket answers within a generous time.
    bool Up() const { return up_; }
    bool Running() const;
    pid_t pid() const { return pid_; }
    // SIGTERM, then the exit status (-1: it did not exit by itself).
    int Stop();
    // Resident memory in bytes, from /proc.
    std::size_t ResidentBytes() const;
    std::string LogText() const;
    std::size_t LogBytes() const;

private:
    std::string socket_;
    std::string log_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// A connection speaking the socket protocol byte by byte.
class RawConnection {
public:
    explicit RawConnection(const std::string& socket);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Sends the opening frame; the daemon's answer, or -1 when none came.
    std::int64_t Open(std::uint32_t access);
    bool Send(const void* bytes, std::size_t size);
    // One call; the error the daemon answers with, or -1 when none came.
    std::int64_t Call(std::uint32_t code, const std::vector<unsigned char>& input, std::uint32_t offered,
                      std::vector<unsigned char>* output = nullptr);
    // Whether the daemon closed its end within `seconds`.
    bool ClosedWithin(int seconds);

private:
    int fd_ = -1;
};

bool Connectable(const std::string& socket);

// Whether the tests run as root: real accounts can be made, and a root daemon run.
bool IsRoot();

// A program built from C `source` with the system's compiler, owned by root
// and setuid (mode 4755), removed however the test ends.
class SetuidProgram {
public:
    SetuidProgram(const std::string& path, const std::string& source);
    ~SetuidProgram();
    SetuidProgram(const SetuidProgram&) = delete;
    SetuidProgram& operator=(const SetuidProgram&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

// Runs `body` in a child process that has become `user` (its groups, gid and
// uid), and gives what `body` returned; for a body that runs a program in
// its place, that program's exit status; -1 when the child did not exit
// normally.
int RunAs(const TestUser& user, const std::function<int()>& body);
// A process of `user` that runs `body`, reports the number it gives, and
// lives on until this is destroyed, holding open what `body` left in `held`.
class UserProcess {
public:
    using Body = std::function<long(std::vector<std::unique_ptr<RawConnection>>& held)>;
    UserProcess(const TestUser& user, const Body& body);
    ~UserProcess();
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;
    // What the body gave, or -1 when it reported nothing.
    long result() const { return result_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;  // closed to let the process end
    long result_ = -1;
};

// Runs `body` as `user` and gives the number it returns, or -1.
long RunAsFor(const TestUser& user, const std::function<long()>& body);

// Runs a command line as `user` (runuser); its exit status.
int RunCommandAs(const TestUser& user, const std::vector<std::string>& args);

// Waits for a child; its exit status, or -1.
int WaitFor(pid_t pid);

}  // namespace daemon_test
