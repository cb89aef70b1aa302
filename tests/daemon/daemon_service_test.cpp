// attrdriverd as an operator meets it: its command line, its socket's mode
// and group, socket activation, the connection cap and the idle timeout, and
// one log line per connection.
#include "daemon_harness.h"
#include "library_calls.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace daemon_test {
namespace {

// Status keeps -1 when the program could not be started or did not exit normally, a value that no
// expected status below equals.
struct CommandRun {
    int status = -1;
    std::string out;
};

CommandRun RunDriverd(const std::string& arguments) {
    CommandRun run;
    // The shell splits the arguments at spaces and folds standard error into standard output, so
    // usage errors and normal answers are searched in one text.
    const std::string command = std::string(ATTR_DRIVERD) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    // pclose gives back a wait status, not an exit code: an exit with 2 arrives as 0x0200 on
    // Linux, and WEXITSTATUS takes the 2 out of it.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Each row is one run: its exit status must match and its text must occur somewhere in the output.
// The rows with a bad value also name a socket, so that the failure for having none, which exits
// with 1, cannot be what ends the run. 0999 is a number but not octal, and the bare --idle-timeout
// ends the command line before its value.
TEST(DriverdCommandLine, AnswersAndRefusesAsDocumented) {
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    } const cases[] = {
        {"--version", 0, "attrdriverd "},
        {"--help", 0, "--max-connections"},
        {"--help", 0, "--reclaim"},
        {"--frobnicate", 2, "unknown argument --frobnicate"},
        {"--mode 0999 --socket /nonexistent/s", 2, "--mode takes an octal mode"},
        {"--max-connections 0 --socket /nonexistent/s", 2, "--max-connections"},
        {"--log-level loud --socket /nonexistent/s", 2, "--log-level"},
        {"--idle-timeout", 2, "missing value"},
    };
    // Nothing passed in and no socket named: nothing to serve.
    unsetenv("LISTEN_FDS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandRun run = RunDriverd(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }
    EXPECT_EQ(RunDriverd("").status, 1) << "no socket given nor passed";
}

// Gives each test a folder for the daemon's socket, store and log. The folder is a member of the
// fixture while the daemons are locals of the test bodies, so a daemon is destroyed before the
// folder it uses.
class Service : public ::testing::Test {
protected:
    std::string Socket() const { return folder_.Path("driver.sock"); }
    std::unique_ptr<Daemon> Start(const DaemonSetup& setup) {
        auto daemon = std::make_unique<Daemon>(Socket(), folder_.Path("store"), folder_.Path("log"), setup);
        EXPECT_TRUE(daemon->Up()) << daemon->LogText();
        return daemon;
    }
    // A value stored and read back through the daemon by this process.
    bool Served() {
        // The library finds its device through the environment, so the variable points at this
        // daemon just for the calls below and is unset before returning.
        setenv("ATTRCLIENT_DEVICE", ("unix:" + Socket()).c_str(), 1);
        const int fd = open(folder_.Path("file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        std::optional<std::string> text;
        const bool served = fd >= 0 && UpdateText(fd, "Probe", "here") == ATTR_S_OK &&
                            QueryText(fd, "Probe", &text) >= 0 && text == "here";
        if (fd >= 0) close(fd);
        unsetenv("ATTRCLIENT_DEVICE");
        return served;
    }

    TempFolder folder_;
};

TEST_F(Service, MakesItsSocketWithTheModeAndGroupAskedFor) {
    {
        auto daemon = Start({});
        struct stat st {};
        ASSERT_EQ(lstat(Socket().c_str(), &st), 0);
        // The mask drops the file type bits: a socket's 0140600 becomes 0600.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "this user only, whatever the umask";
        EXPECT_EQ(daemon->Stop(), 0);
        EXPECT_NE(lstat(Socket().c_str(), &st), 0) << "removed on the way out";
    }
    // The process's own group is one it may give to a file it owns, so this part needs no
    // privileges.
    const group* own = getgrgid(getgid());
    ASSERT_NE(own, nullptr);
    auto daemon = Start({{"--mode", "0660", "--group", own->gr_name}});
    struct stat st {};
    ASSERT_EQ(lstat(Socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, getgid());
    EXPECT_TRUE(Served());
}

TEST_F(Service, ServesTheSocketASocketActivatorPasses) {
    DaemonSetup setup;
    setup.activated = true;
    auto daemon = Start(setup);
    ASSERT_TRUE(daemon->Up());
    EXPECT_TRUE(Served());
    EXPECT_EQ(daemon->Stop(), 0);
    struct stat st {};
    EXPECT_EQ(lstat(Socket().c_str(), &st), 0) << "the activator's socket is the activator's to remove";
}

TEST_F(Service, LogsEachConnectionOpenedAndClosedAndEachRefusal) {
    auto daemon = Start({{"--log-level", "info"}});
    {
        // The block's end closes the connections before the daemon is stopped. Two of the three
        // opens succeed, which gives the two opened and two closed lines counted below; the third
        // counts as refused.
        RawConnection writable(Socket());
        ASSERT_EQ(writable.Open(3), 0);
        RawConnection readOnly(Socket());
        ASSERT_EQ(readOnly.Open(1), 0);
        // Sixteen bytes, sent with an output size of 4: the very numbers the log line for the
        // refused call must show.
        const std::vector<unsigned char> emptyBag = {'n', 'b', 'a', 'g', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(readOnly.Call(0x22A008, emptyBag, 4), 5) << "an update on a read-only connection";
        RawConnection unknown(Socket());
        EXPECT_EQ(unknown.Open(7), 87);
    }
    // The log is read after the daemon has ended, so no line can still be on its way.
    EXPECT_EQ(daemon->Stop(), 0);
    const std::string log = daemon->LogText();
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(" opened: pid "), 2u) << log;
    EXPECT_EQ(count(" closed: "), 2u) << log;
    EXPECT_EQ(count("refused: pid "), 1u) << "the unknown access mask\n" << log;
    EXPECT_EQ(count("call 0x22A008 (input 16, output 4) refused: access denied"), 1u) << log;
    // At the error level none of it is said.
    auto quiet = Start({{"--log-level", "error"}});
    ASSERT_TRUE(Served());
    EXPECT_EQ(quiet->Stop(), 0);
    EXPECT_EQ(quiet->LogBytes(), 0u) << quiet->LogText();
}

TEST_F(Service, RefusesConnectionsBeyondItsCap) {
    auto daemon = Start({{"--max-connections", "2"}});
    // The connection that found the daemon up is done with first.
    for (int wait = 0; wait < 400 && daemon->LogText().find("no opening frame") == std::string::npos; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Held by pointer so that it can be closed halfway through the test while second stays open.
    auto first = std::make_unique<RawConnection>(Socket());
    RawConnection second(Socket());
    ASSERT_EQ(first->Open(1), 0);
    ASSERT_EQ(second.Open(1), 0);
    RawConnection third(Socket());
    EXPECT_EQ(third.Open(1), 1450) << "refused: no resources";
    first.reset();
    // Its thread ends on its own time; a new one gets in soon after.
    bool admitted = false;
    // Up to 200 attempts with 50 ms between them, about 10 seconds. Each attempt's connection is
    // closed at the end of its round, so failed attempts do not pile up against the cap.
    for (int attempt = 0; attempt < 200 && !admitted; ++attempt) {
        RawConnection next(Socket());
        admitted = next.Open(1) == 0;
        if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(admitted);
}

TEST_F(Service, ClosesConnectionsIdleLongerThanTheTimeout) {
    auto daemon = Start({{"--idle-timeout", "1"}});
    RawConnection idle(Socket());
    ASSERT_EQ(idle.Open(1), 0);
    EXPECT_TRUE(idle.ClosedWithin(30));
    EXPECT_EQ(idle.Call(0x226000, {0xFF, 0xFF, 0xFF, 0x7F}, 4), -1) << "nothing answers on it any more";
    RawConnection fresh(Socket());
    ASSERT_EQ(fresh.Open(1), 0);
    // An error code from the driver still proves that the call was answered; the closed connection
    // above gives -1 instead.
    EXPECT_EQ(fresh.Call(0x226000, {0xFF, 0xFF, 0xFF, 0x7F}, 4), 6) << "while a busy one is served";
    EXPECT_NE(daemon->LogText().find("idle for too long"), std::string::npos);
}

// --reclaim as a cron job or timer runs it: the rows of a file deleted since
// go, a file still there keeps its value, and what is kept is said.
TEST(DriverdReclaim, ReclaimsTheRowsOfADeletedFileAndSaysWhatItKeeps) {
    TempFolder folder;
    setenv("ATTRCLIENT_STORE", folder.Path("store").c_str(), 1);
    unsetenv("ATTRCLIENT_DEVICE");
    const std::string large(6000, 'x');  // too large for ext4's attributes: a row
    for (const char* name : {"gone", "kept"}) {
        const int fd = open(folder.Path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(UpdateText(fd, "Large", large), ATTR_S_OK);
        close(fd);
    }
    ASSERT_EQ(unlink(folder.Path("gone").c_str()), 0);
    const CommandRun run = RunDriverd("--reclaim");
    EXPECT_EQ(run.status, 0) << run.out;
    if (run.out.find("file system is not mounted here") != std::string::npos) {
        unsetenv("ATTRCLIENT_STORE");
        GTEST_SKIP() << "the temporary folder's file system gives no handles the pass trusts: " << run.out;
    }
    if (geteuid() == 0) {
        EXPECT_NE(run.out.find("2 files with rows tried: 1 deleted (rows reclaimed: 1), 1 still there (rows no "
                               "attribute refers to, reclaimed: 0)"),
                  std::string::npos)
            << run.out;
    } else {
        EXPECT_NE(run.out.find("2 files kept: opening files by handle needs CAP_DAC_READ_SEARCH"), std::string::npos)
            << run.out;
    }
    const int fd = open(folder.Path("kept").c_str(), O_RDONLY | O_CLOEXEC);
    std::optional<std::string> text;
    EXPECT_EQ(QueryText(fd, "Large", &text), ATTR_S_OK);
    EXPECT_EQ(text, large);
    close(fd);
    unsetenv("ATTRCLIENT_STORE");
}

// Root's pass over a user's store goes where that user could go, never
// further: a link the user puts in place of the database, to root's own
// store, takes the pass nowhere, and root's rows stay.
TEST(DriverdReclaim, FollowsNoLinkTheStoresOwnerPutsInItsPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: makes an account with useradd and reclaims its store";
    TestUser user("r");
    ASSERT_TRUE(user.made()) << "useradd failed";
    TempFolder folder;
    unsetenv("ATTRCLIENT_DEVICE");
    const std::string rootStore = folder.Path("rootstore");
    setenv("ATTRCLIENT_STORE", rootStore.c_str(), 1);
    const int fd = open(folder.Path("gone").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(UpdateText(fd, "Large", std::string(6000, 'x')), ATTR_S_OK);
    close(fd);
    ASSERT_EQ(unlink(folder.Path("gone").c_str()), 0);

    const std::string userStore = folder.Path("userstore");
    ASSERT_EQ(mkdir(userStore.c_str(), 0700), 0);
    ASSERT_EQ(symlink((rootStore + "/attrclient.db").c_str(), (userStore + "/attrclient.db").c_str()), 0);
    ASSERT_EQ(lchown((userStore + "/attrclient.db").c_str(), user.uid(), user.gid()), 0);
    ASSERT_EQ(chown(userStore.c_str(), user.uid(), user.gid()), 0);
    setenv("ATTRCLIENT_STORE", userStore.c_str(), 1);
    const CommandRun overUser = RunDriverd("--reclaim");
    EXPECT_EQ(overUser.out.find("1 deleted"), std::string::npos) << overUser.out;

    setenv("ATTRCLIENT_STORE", rootStore.c_str(), 1);
    const CommandRun overRoot = RunDriverd("--reclaim");
    unsetenv("ATTRCLIENT_STORE");
    if (overRoot.out.find("file system is not mounted here") != std::string::npos)
        GTEST_SKIP() << "the temporary folder's file system gives no handles the pass trusts: " << overRoot.out;
    EXPECT_NE(overRoot.out.find("1 files with rows tried: 1 deleted (rows reclaimed: 1)"), std::string::npos)
        << "root's row was still there for root's own pass: " << overRoot.out;
}

}  // namespace
}  // namespace daemon_test
