#include "daemon_harness.h"

#include "platform/posix/posix_socket_io.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace daemon_test {
namespace {

using Clock = std::chrono::steady_clock;
using attrclient::platform::posix::ReadAll;
using attrclient::platform::posix::WriteAll;

// Whole reads and writes of a pipe (the socket helpers use recv and send).
bool ReadPipe(int fd, void* data, std::size_t size) {
    auto* at = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WritePipe(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TempFolder::TempFolder() {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/attrdriverd-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
    // Other users reach what the tests put here only through their own rights.
    chmod(path_.c_str(), 0755);
}

TempFolder::~TempFolder() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Daemon::Daemon(const std::string& socket, const std::string& store, const std::string& log,
               const DaemonSetup& setup)
    : socket_(socket), log_(log) {
    std::vector<std::string> args;
    if (setup.activated) {
        args = {ATTR_SOCKET_LAUNCHER, socket, ATTR_DRIVERD};
    } else {
        args = {ATTR_DRIVERD, "--socket", socket};
    }
    args.insert(args.end(), setup.options.begin(), setup.options.end());
    // The descriptor limit through prlimit(1) rather than setrlimit in the
    // child: a test run under valgrind would otherwise set only valgrind's
    // own idea of the limit, which the daemon never sees.
    if (setup.maxDescriptors != 0) {
        const std::string limit = std::to_string(setup.maxDescriptors);
        args.insert(args.begin(), {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"});
    }
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(logFd, STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        setenv("ATTRCLIENT_STORE", store.c_str(), 1);
        for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
        if (setup.maxAddressSpace != 0) {
            const rlimit limit{setup.maxAddressSpace, setup.maxAddressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (setup.uid != 0) {
            if (setgroups(0, nullptr) != 0 || setgid(setup.gid) != 0 || setuid(setup.uid) != 0) _exit(126);
        }
        if (setup.maxThreads != 0) {
            const rlimit limit{setup.maxThreads, setup.maxThreads};
            setrlimit(RLIMIT_NPROC, &limit);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (logFd >= 0) close(logFd);
    if (pid_ < 0) return;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && Running()) {
        if (Connectable(socket_)) {
            up_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Daemon::~Daemon() {
    // Stop sets pid_ to -1, so a daemon the test already stopped is not signalled again.
    if (pid_ > 0) Stop();
}

bool Daemon::Running() const {
    if (pid_ <= 0) return false;
    // Peeks without reaping, so that Stop still gets the status.
    siginfo_t info{};
    // waitid answers only for children of the calling process; asked from any other process it
    // fails and the result is false.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    // With WNOHANG a child that is still running leaves si_pid at zero.
    return info.si_pid == 0;
}

int Daemon::Stop() {
    if (pid_ <= 0) return -1;
    // A daemon that has already exited is not reaped yet, so its pid cannot have passed to another
    // process; WaitFor then gives the status it ended with. The wait has no time limit.
    kill(pid_, SIGTERM);
    const int status = WaitFor(pid_);
    pid_ = -1;
    return status;
}

std::size_t Daemon::ResidentBytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives the figure in kB: "VmRSS:  5120 kB" becomes 5242880. A process that is
        // gone has no such line and gives 0.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

std::string Daemon::LogText() const {
    std::ifstream in(log_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::size_t Daemon::LogBytes() const {
    struct stat st {};
    return stat(log_.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

bool Connectable(const std::string& socket) {
    RawConnection probe(socket);
    return probe.connected();
}

RawConnection::RawConnection(const std::string& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed connect resets fd_ to -1, the one state that connected(), Send and the destructor
    // test for.
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) close(fd_);
}

std::int64_t RawConnection::Open(std::uint32_t access) {
    std::uint32_t answer = 0;
    // A refusing daemon may answer and close before the frame is sent; its answer is still there.
    Send(&access, sizeof access);
    // The 32-bit answer is widened to 64 bits, so that -1 cannot be mistaken for an answer of
    // 0xFFFFFFFF.
    if (fd_ < 0 || !ReadAll(fd_, &answer, sizeof answer)) return -1;
    return answer;
}

bool RawConnection::Send(const void* bytes, std::size_t size) { return fd_ >= 0 && WriteAll(fd_, bytes, size); }

std::int64_t RawConnection::Call(std::uint32_t code, const std::vector<unsigned char>& input, std::uint32_t offered,
                                 std::vector<unsigned char>* output) {
    // A call is three 32-bit words (code, input size, output size offered) followed by the input;
    // the answer is two words (error, output size) followed by the output.
    const std::uint32_t header[3] = {code, static_cast<std::uint32_t>(input.size()), offered};
    if (!Send(header, sizeof header) || (!input.empty() && !Send(input.data(), input.size()))) return -1;
    std::uint32_t answer[2] = {0, 0};
    if (!ReadAll(fd_, answer, sizeof answer)) return -1;
    std::vector<unsigned char> bytes(answer[1]);
    // The output is read even when the caller does not want it, or the next call would take these
    // bytes for its answer.
    if (!bytes.empty() && !ReadAll(fd_, bytes.data(), bytes.size())) return -1;
    if (output != nullptr) *output = std::move(bytes);
    return answer[0];
}

bool RawConnection::ClosedWithin(int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a millisecond left rounds down to zero and counts as time up.
        if (left <= 0) return false;
        pollfd waiting{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline alone decides.
        if (poll(&waiting, 1, static_cast<int>(left)) <= 0) continue;
        char byte = 0;
        const ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT);
        // Zero bytes is an orderly close, and an error such as a reset counts as closed too.
        // Pending data is dropped byte by byte until the end shows, so the connection is of no use
        // for calls afterwards.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

bool IsRoot() { return geteuid() == 0; }

SetuidProgram::SetuidProgram(const std::string& path, const std::string& source) : path_(path) {
    const std::string sourcePath = path + ".c";
    std::ofstream(sourcePath) << source;
    const int built = RunQuietly({"cc", "-O1", "-o", path, sourcePath});
    std::filesystem::remove(sourcePath);
    made_ = built == 0 && chown(path.c_str(), 0, 0) == 0 && chmod(path.c_str(), 04755) == 0;
}

SetuidProgram::~SetuidProgram() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

int RunAs(const TestUser& user, const std::function<int()>& body) {
    // A body's result comes through a pipe, not the exit status: valgrind's
    // --error-exitcode puts its own there when the child's leak check finds
    // what the parent left behind (a database connection a child must not
    // close, memory only the parent's frames pointed to). The write end is
    // put high, where a body that sets up descriptors 0 to 9 leaves it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const int writer = fcntl(report[1], F_DUPFD_CLOEXEC, 100);
    close(report[1]);
    if (writer < 0) {
        close(report[0]);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        if (initgroups(user.name().c_str(), user.gid()) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0)
            _exit(126);
        // As after an exec: a process that changed its ids is otherwise not
        // dumpable, and a daemon of that user could not take its descriptors.
        prctl(PR_SET_DUMPABLE, 1);
        const int result = body();
        _exit(WritePipe(writer, &result, sizeof result) ? 0 : 1);
    }
    close(writer);
    int result = -1;
    const bool said = pid > 0 && ReadPipe(report[0], &result, sizeof result);
    close(report[0]);
    const int status = pid > 0 ? WaitFor(pid) : -1;
    // Nothing said: the body ran a program (whose exit status valgrind does
    // not watch), or the child could not become the user (126).
    return said ? result : status;
}

UserProcess::UserProcess(const TestUser& user, const Body& body) {
    int report[2], release[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    if (pipe2(release, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(report[0]);
        close(release[1]);
        if (initgroups(user.name().c_str(), user.gid()) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0)
            _exit(126);
        prctl(PR_SET_DUMPABLE, 1);
        // Room for as many connections as the hard limit allows.
        rlimit descriptors{};
        if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
            descriptors.rlim_cur = descriptors.rlim_max;
            setrlimit(RLIMIT_NOFILE, &descriptors);
        }
        std::vector<std::unique_ptr<RawConnection>> held;
        const long result = body(held);
        if (!WritePipe(report[1], &result, sizeof result)) _exit(1);
        char byte = 0;
        while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(report[1]);
    close(release[0]);
    release_ = release[1];
    long result = -1;
    if (pid_ > 0 && ReadPipe(report[0], &result, sizeof result)) result_ = result;
    close(report[0]);
}

UserProcess::~UserProcess() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) WaitFor(pid_);
}

long RunAsFor(const TestUser& user, const std::function<long()>& body) {
    const UserProcess process(user, [&](std::vector<std::unique_ptr<RawConnection>>&) { return body(); });
    return process.result();
}

int RunCommandAs(const TestUser& user, const std::vector<std::string>& args) {
    // The "--" keeps options in `args` for the command itself rather than for runuser.
    std::vector<std::string> all = {"runuser", "-u", user.name(), "--"};
    all.insert(all.end(), args.begin(), args.end());
    return RunQuietly(all);
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // Exit codes lie between 0 and 255, so -1 stands apart for a child killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace daemon_test
