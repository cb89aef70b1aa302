/*
 * Prepares the folder, environment and driver process a test runs against, and runs other programs
 * while collecting their output. SetUp exports the store before it starts a daemon, because the
 * daemon and the peer program learn of it by inheriting the environment. Starting waits until the
 * socket accepts a connection, and stopping sends SIGTERM, reaps the process and checks what
 * became of the socket. daemon_ ties these together: it is positive while there is a process to
 * stop and -1 otherwise.
 */
#include "e2e_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

// A successful connect shows more than the file at the path would: something is listening. Under
// socket activation that is already true once the launcher has called listen, before the daemon
// runs.
bool Connectable(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

pid_t Spawn(const std::vector<std::string>& args, int outFd) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 is not close-on-exec, so the child keeps it as standard output while
    // both pipe ends themselves close.
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Outcome RunProgram(const std::vector<std::string>& args) {
    Outcome run;
    int pipes[2];
    if (pipe2(pipes, O_CLOEXEC) != 0) return run;
    const pid_t pid = Spawn(args, pipes[1]);
    // The parent's copy of the write end must go first, or the read loop would not see the end of
    // the output.
    close(pipes[1]);
    char buffer[4096];
    ssize_t n;
    // Reading to the end before waiting keeps a child with more output than the pipe holds from
    // blocking for good.
    while ((n = read(pipes[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) run.out.append(buffer, static_cast<std::size_t>(n));
    close(pipes[0]);
    if (pid > 0) run.status = Wait(pid);
    return run;
}

void EndToEnd::SetUp() {
    char pattern[] = "/tmp/attrclient-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("ATTRCLIENT_STORE", Path("store").c_str(), 1);
    if (GetParam() != Device::Builtin) {
        StartDaemon();
        setenv("ATTRCLIENT_DEVICE", ("unix:" + Path("driver.sock")).c_str(), 1);
    } else {
        setenv("ATTRCLIENT_DEVICE", "builtin", 1);
    }
}

void EndToEnd::TearDown() {
    if (daemon_ > 0) StopDaemon();
    unsetenv("ATTRCLIENT_DEVICE");
    unsetenv("ATTRCLIENT_STORE");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

Outcome EndToEnd::Peer(std::vector<std::string> args) {
    args.insert(args.begin(), ATTR_E2E_PEER);
    return RunProgram(args);
}

void EndToEnd::StartDaemon() {
    const std::string socket = Path("driver.sock");
    daemon_ = GetParam() == Device::ActivatedDaemon ? Spawn({ATTR_E2E_LAUNCHER, socket, ATTR_E2E_DRIVERD}, -1)
                                                    : Spawn({ATTR_E2E_DRIVERD, "--socket", socket}, -1);
    ASSERT_GT(daemon_, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Connectable(socket)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "attrdriverd did not come up";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void EndToEnd::StopDaemon() {
    kill(daemon_, SIGTERM);
    EXPECT_EQ(Wait(daemon_), 0) << "attrdriverd ends cleanly on SIGTERM";
    // Cleared so that TearDown does not signal a process number that has been reaped and may be in
    // use again.
    daemon_ = -1;
    struct stat st {};
    if (GetParam() == Device::ActivatedDaemon) {
        EXPECT_EQ(lstat(Path("driver.sock").c_str(), &st), 0) << "and leaves the socket passed to it";
        unlink(Path("driver.sock").c_str());
    } else {
        EXPECT_NE(lstat(Path("driver.sock").c_str(), &st), 0) << "and takes its socket with it";
    }
}

void EndToEnd::RestartDevice() {
    if (daemon_ <= 0) return;
    StopDaemon();
    StartDaemon();
}

std::string DeviceName(const ::testing::TestParamInfo<Device>& info) {
    switch (info.param) {
        case Device::Daemon: return "attrdriverd";
        case Device::ActivatedDaemon: return "activated";
        default: return "builtin";
    }
}

}  // namespace e2e
