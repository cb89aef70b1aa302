// A root daemon on a socket everyone may connect to, tried by two real
// unprivileged users: each reaches through it exactly what it could reach
// itself, and nothing of the other's.
#include "daemon_harness.h"
#include "library_calls.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace daemon_test {
namespace {

constexpr int kRead = 0;
constexpr int kRefused = 2;
constexpr int kBroken = 9;

class CrossUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IsRoot()) GTEST_SKIP() << "needs root: makes two accounts with useradd and runs a root daemon";
        other_ = std::make_unique<TestUser>("b");
        ASSERT_TRUE(other_->made()) << "useradd failed";
        // The first user is in the other's group, for the group cases.
        user_ = std::make_unique<TestUser>("a", other_->name());
        ASSERT_TRUE(user_->made()) << "useradd failed";
        daemon_ = std::make_unique<Daemon>(folder_.Path("driver.sock"), folder_.Path("store"), folder_.Path("log"),
                                           DaemonSetup{{"--mode", "0666"}});
        ASSERT_TRUE(daemon_->Up()) << daemon_->LogText();
        setenv("ATTRCLIENT_DEVICE", ("unix:" + folder_.Path("driver.sock")).c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ATTRCLIENT_DEVICE");
        if (daemon_) {
            EXPECT_EQ(daemon_->Stop(), 0) << daemon_->LogText();
        }
    }

    // A file made by root, given to `owner` with `mode`, holding `value` as Secret.
    std::string MakeFile(const std::string& name, uid_t owner, gid_t group, mode_t mode, const char* value) {
        const std::string path = folder_.Path(name);
        std::ofstream(path) << "content\n";
        if (value != nullptr) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_EQ(UpdateText(fd, "Secret", value), ATTR_S_OK) << "root stores it through the daemon";
            close(fd);
        }
        EXPECT_EQ(chown(path.c_str(), owner, group), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    TempFolder folder_;
    std::unique_ptr<TestUser> other_;
    std::unique_ptr<TestUser> user_;
    std::unique_ptr<Daemon> daemon_;
};

// Opens `path` with `flags` and reads Secret: kRead with the value, kRefused without.
int ReadSecret(const std::string& path, int flags, const char* expected) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return kBroken;
    std::optional<std::string> text;
    const ResultCode r = QueryText(fd, "Secret", &text);
    close(fd);
    if (r >= 0 && text == expected) return kRead;
    return r < 0 || !text ? kRefused : kBroken;
}

TEST_F(CrossUser, ReadsNeedADescriptorThePeerCouldReadThrough) {
    const std::string secret = MakeFile("secret", 0, 0, 0600, "root only");
    const std::string open = MakeFile("open", 0, 0, 0644, "for all");
    EXPECT_EQ(RunAs(*user_, [&] { return ReadSecret(secret, O_PATH, "root only"); }), kRefused)
        << "an O_PATH descriptor of a file the user cannot read";
    EXPECT_EQ(RunAs(*user_, [&] { return ReadSecret(open, O_PATH, "for all"); }), kRefused)
        << "an O_PATH descriptor grants no reading, even of a readable file";
    EXPECT_EQ(RunAs(*user_, [&] { return ReadSecret(open, O_RDONLY, "for all"); }), kRead)
        << "a readable descriptor reads";
    EXPECT_EQ(ReadSecret(secret, O_PATH, "root only"), kRefused) << "not for root either";
}

TEST_F(CrossUser, WritesAreRefusedExactlyWhereTheSystemRefusesThem) {
    struct Case {
        const char* name;
        bool ownedByUser;  // else by the other user, or root when `root`
        bool root;
        mode_t mode;
        bool writable;  // what setfattr as the user should find
    } const cases[] = {
        {"root's 0644", false, true, 0644, false},    {"root's 0666", false, true, 0666, true},
        {"own 0600", true, false, 0600, true},        {"own 0400", true, false, 0400, false},
        {"other's 0644", false, false, 0644, false},  {"other's group-writable 0664", false, false, 0664, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uid_t owner = c.root ? 0 : c.ownedByUser ? user_->uid() : other_->uid();
        const gid_t group = c.root ? 0 : c.ownedByUser ? user_->gid() : other_->gid();
        const std::string path = MakeFile(std::string("w") + std::to_string(&c - cases), owner, group, c.mode, nullptr);
        const bool bySystem = RunCommandAs(*user_, {"setfattr", "-n", "user.probe", "-v", "1", path}) == 0;
        EXPECT_EQ(bySystem, c.writable) << "the case is what it says";
        const int byDaemon = RunAs(*user_, [&] {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return kBroken;
            const ResultCode r = UpdateText(fd, "Probe", "1");
            close(fd);
            return r == ATTR_S_OK ? 1 : 0;
        });
        EXPECT_EQ(byDaemon, bySystem ? 1 : 0) << "through the daemon as through setfattr";
    }
}

// Announcing a file: the control code and its input, the handle value.
constexpr std::uint32_t kOpenFile = 0x226000;
std::vector<unsigned char> HandleInput(std::uint32_t handle) {
    return {static_cast<unsigned char>(handle), static_cast<unsigned char>(handle >> 8),
            static_cast<unsigned char>(handle >> 16), static_cast<unsigned char>(handle >> 24)};
}

// What the connection's last holder got for the handle: while its peer
// lived, and once another process had the peer's pid.
struct Outcome {
    std::int64_t whilePeerLived;
    std::int64_t afterReuse;
    pid_t pid;
};

TEST_F(CrossUser, AConnectionNeverReachesAProcessThatTookItsPeersPid) {
    // The other user's file, in its 0700 home: the file's mode lets everyone
    // in, the folder nobody, so only a descriptor of the other user's reaches it.
    const std::string theirs = other_->home() + "/theirs";
    ASSERT_EQ(chmod(other_->home().c_str(), 0700), 0);
    ASSERT_EQ(RunAs(*other_, [&] {
                  const int fd = open(theirs.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                  return fd >= 0 && fchmod(fd, 0666) == 0 ? 0 : 1;
              }),
              0);
    const std::string mine = MakeFile("mine", user_->uid(), user_->gid(), 0600, nullptr);
    constexpr std::uint32_t kHandle = 200;
    const std::string socket = folder_.Path("driver.sock");
    // The peer's child keeps the connection once the peer is gone; the test
    // becomes its parent then, to reap it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int go[2], tried[2], result[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(tried), 0);
    ASSERT_EQ(pipe(result), 0);
    const pid_t peer = fork();
    if (peer == 0) {
        if (initgroups(user_->name().c_str(), user_->gid()) != 0 || setgid(user_->gid()) != 0 ||
            setuid(user_->uid()) != 0)
            _exit(126);
        const int fd = open(mine.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || dup2(fd, static_cast<int>(kHandle)) != static_cast<int>(kHandle)) _exit(1);
        RawConnection connection(socket);
        if (connection.Open(3) != 0) _exit(2);
        if (fork() == 0) {
            Outcome outcome{-1, -1, getpid()};
            outcome.whilePeerLived = connection.Call(kOpenFile, HandleInput(kHandle), 4);
            char byte = 't';
            if (write(tried[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
            outcome.afterReuse = connection.Call(kOpenFile, HandleInput(kHandle), 4);
            if (write(result[1], &outcome, sizeof outcome) != sizeof outcome) _exit(4);
            _exit(0);
        }
        char byte = 0;
        if (read(tried[0], &byte, 1) != 1) _exit(5);
        _exit(0);  // the peer is gone; the connection lives on in its child
    }
    ASSERT_GT(peer, 0);
    for (int fd : {go[0], tried[0], tried[1], result[1]}) close(fd);
    ASSERT_EQ(WaitFor(peer), 0);

    // A process of the other user takes the peer's pid and holds its own file at the same handle.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t taker = -1;
    for (int attempt = 0; attempt < 200 && taker != peer; ++attempt) {
        if (taker > 0) WaitFor(taker);
        std::ofstream("/proc/sys/kernel/ns_last_pid") << (peer - 1);
        taker = fork();
        if (taker == 0) {
            if (getpid() != peer) _exit(0);
            if (initgroups(other_->name().c_str(), other_->gid()) != 0 || setgid(other_->gid()) != 0 ||
                setuid(other_->uid()) != 0)
                _exit(126);
            const int fd = open(theirs.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 || dup2(fd, static_cast<int>(kHandle)) != static_cast<int>(kHandle)) _exit(1);
            char byte = 'r';
            if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) != 1) _exit(2);
            _exit(0);
        }
    }
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    const bool reused = taker == peer && read(ready[0], &byte, 1) == 1;
    byte = 'g';
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    Outcome outcome{};
    ASSERT_EQ(read(result[0], &outcome, sizeof outcome), static_cast<ssize_t>(sizeof outcome));
    EXPECT_EQ(WaitFor(outcome.pid), 0);
    // Only a taker that holds the pid waits for this; any other has gone, and
    // a write with no reader left would end the test with SIGPIPE.
    if (reused) {
        ASSERT_EQ(write(done[1], &byte, 1), 1);
    }
    if (taker > 0) {
        EXPECT_EQ(WaitFor(taker), 0);
    }
    for (int fd : {go[1], result[0], ready[0], done[1]}) close(fd);
    EXPECT_EQ(outcome.whilePeerLived, 0) << "the connection works from the peer's child while the peer lives";
    if (!reused) GTEST_SKIP() << "the peer's pid could not be taken again (others took it first)";
    EXPECT_EQ(outcome.afterReuse, 6) << "the handle names nothing once the peer is gone (6: invalid handle)";
}

// Each user's definitions are its own; root's are the system's, which every
// user sees where it has none of the name.
TEST_F(CrossUser, OneUserNeitherSquatsNorPlantsInAnothersDefinitions) {
    ASSERT_EQ(RunAs(*user_, [] { return e2e::Define(kClient, "Title", "alice", "hers") == ATTR_S_OK ? 0 : 1; }), 0);
    EXPECT_EQ(RunAs(*other_, [] { return DefinitionOwner("Title") ? 1 : 0; }), 0) << "another user does not see it";
    EXPECT_EQ(RunAs(*other_, [] { return e2e::Define(kClient, "Title", "bob", "his") == ATTR_S_OK ? 0 : 1; }), 0)
        << "nor is the name taken from it";
    EXPECT_EQ(RunAs(*other_, [] { return e2e::Define(kClient, "Planted", "alice", "forged") == ATTR_S_OK ? 0 : 1; }),
              0);
    EXPECT_EQ(RunAs(*user_, [] { return DefinitionOwner("Title") == "alice" ? 0 : 1; }), 0)
        << "the first user's is unchanged";
    EXPECT_EQ(RunAs(*user_, [] { return DefinitionOwner("Planted") ? 1 : 0; }), 0) << "and nothing is planted there";
    EXPECT_EQ(RunAs(*other_, [] { return ChangeDefinition("Title", "bob2", 0) == ATTR_S_OK ? 0 : 1; }), 0);
    EXPECT_EQ(RunAs(*user_, [] { return DefinitionOwner("Title") == "alice" ? 0 : 1; }), 0);

    ASSERT_EQ(e2e::Define(kClient, "System", "admin", "root's"), ATTR_S_OK);
    for (const TestUser* user : {user_.get(), other_.get()})
        EXPECT_EQ(RunAs(*user, [] { return DefinitionOwner("System") == "admin" ? 0 : 1; }), 0)
            << "root's are everyone's";
    EXPECT_EQ(RunAs(*user_, [] { return ChangeDefinition("System", "mine", 0) == ATTR_S_OK ? 0 : 1; }), 0)
        << "a user's own copy";
    EXPECT_EQ(RunAs(*user_, [] { return DefinitionOwner("System") == "mine" ? 0 : 1; }), 0);
    EXPECT_EQ(RunAs(*other_, [] { return DefinitionOwner("System") == "admin" ? 0 : 1; }), 0)
        << "the system's stays for the others";
    EXPECT_EQ(DefinitionOwner("System"), "admin");
    EXPECT_FALSE(DefinitionOwner("Title")) << "root sees the system's alone";
}

}  // namespace
}  // namespace daemon_test
