// attrdriverd under clients that announce much and send nothing, and at the
// limits of threads and descriptors: it keeps serving, its memory follows
// what has arrived, and its log stays small.
#include "daemon_harness.h"
#include "library_calls.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace daemon_test {
namespace {

using Clock = std::chrono::steady_clock;

// With the input FF FF FF 7F this call is answered with error 6, no such handle, which makes it a
// cheap check that a connection is still served.
constexpr std::uint32_t kOpenFile = 0x226000;
constexpr std::size_t kMegabyte = 1024 * 1024;

// Whether a new client gets a value stored and read back through the daemon
// within `seconds` (trying again meanwhile), on a file of `folder`.
bool NewClientServed(const std::string& socket, const std::string& file, int seconds) {
    // The variable belongs to the whole process, so it is removed again before returning; a value
    // set earlier is not restored.
    setenv("ATTRCLIENT_DEVICE", ("unix:" + socket).c_str(), 1);
    // The time limits when a new attempt may start; a library call already under way is not cut
    // short.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    bool served = false;
    while (!served && Clock::now() < deadline) {
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        std::optional<std::string> text;
        // Storing must give exactly ATTR_S_OK, while any non-negative result of the query will do
        // as long as the text matches.
        served = fd >= 0 && UpdateText(fd, "Probe", "served") == ATTR_S_OK &&
                 QueryText(fd, "Probe", &text) >= 0 && text == "served";
        if (fd >= 0) close(fd);
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    unsetenv("ATTRCLIENT_DEVICE");
    return served;
}

// The folder belongs to the fixture and the daemons are locals of the tests, so a daemon is
// stopped before its socket, store and log are removed.
class Limits : public ::testing::Test {
protected:
    std::string Socket() const { return folder_.Path("driver.sock"); }
    std::unique_ptr<Daemon> Start(const DaemonSetup& setup) {
        auto daemon = std::make_unique<Daemon>(Socket(), folder_.Path("store"), folder_.Path("log"), setup);
        // A fatal assertion cannot be used in a function that returns a value, so this only
        // records the failure and each test asserts Up() again to stop there.
        EXPECT_TRUE(daemon->Up()) << daemon->LogText();
        return daemon;
    }

    TempFolder folder_;
};

TEST_F(Limits, AnnouncedSizesTakeNoMemoryBeforeTheirBytesCome) {
    auto daemon = Start({});
    ASSERT_TRUE(daemon->Up());
    // Each announces a 64 MB input and offers a 64 MB output, and sends nothing more.
    std::vector<std::unique_ptr<RawConnection>> flood;
    // Twenty connections announce 20 x (64 + 64) MB, some 2.5 GB, and are kept open in `flood`
    // until the test ends.
    for (int i = 0; i < 20; ++i) {
        auto connection = std::make_unique<RawConnection>(Socket());
        ASSERT_EQ(connection->Open(3), 0);
        const std::uint32_t header[3] = {0x226004, 64u << 20, 64u << 20};
        ASSERT_TRUE(connection->Send(header, sizeof header));
        flood.push_back(std::move(connection));
    }
    // And some offer 4 GB for an answer of a few bytes.
    for (int i = 0; i < 8; ++i) {
        RawConnection greedy(Socket());
        ASSERT_EQ(greedy.Open(1), 0);
        // 0xFFFFFFFF is the largest size the 32-bit field can carry, one byte short of 4 GB.
        EXPECT_EQ(greedy.Call(kOpenFile, {0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFFu), 6)
            << "answered (6: no such handle), not refused for the size offered";
    }
    const auto started = Clock::now();
    // The wait allows 30 seconds although two are demanded below, so that a slow daemon and one
    // that never serves fail on different lines.
    EXPECT_TRUE(NewClientServed(Socket(), folder_.Path("file"), 30));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2)) << "a new client is served at once";
    // About a tenth of what was announced, so holding even a few of the inputs and outputs in full
    // would exceed it.
    EXPECT_LT(daemon->ResidentBytes(), 256 * kMegabyte);
    // ResidentBytes gives 0 for a process that is gone, so the bound above means something only
    // while the daemon runs.
    EXPECT_TRUE(daemon->Running());
}

TEST_F(Limits, AnInputIsHeldAsItArrives) {
    auto daemon = Start({});
    ASSERT_TRUE(daemon->Up());
    RawConnection connection(Socket());
    ASSERT_EQ(connection.Open(3), 0);
    // 48 MB announced, 1 MB sent: what is held follows the megabyte.
    const std::uint32_t header[3] = {0x226004, 48u << 20, 4096};
    ASSERT_TRUE(connection.Send(header, sizeof header));
    const std::vector<unsigned char> part(kMegabyte, 0x5A);
    ASSERT_TRUE(connection.Send(part.data(), part.size()));
    // The daemon may not have read the whole megabyte yet. The 16 MB allowed below covers that and
    // ordinary allocation, yet stays far under the 47 MB still to come.
    const std::size_t before = daemon->ResidentBytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(daemon->ResidentBytes(), before + 16 * kMegabyte);
    // The rest arrives; the call is answered (a malformed bag) and the connection stays in step.
    const std::vector<unsigned char> rest((48u << 20) - kMegabyte, 0x5A);
    // 1 MB and 47 MB make up exactly the 48 MB announced; one byte more or less would shift the
    // start of the next call.
    ASSERT_TRUE(connection.Send(rest.data(), rest.size()));
    std::uint32_t answer[2] = {0, 0};
    // Call would send a header of its own, so the answer to this hand-made call is read straight
    // from the descriptor.
    ASSERT_EQ(read(connection.fd(), answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    std::vector<unsigned char> bytes(answer[1]);
    if (!bytes.empty()) {
        // The output has to be drained, or the call at the end would read it as its answer.
        ASSERT_EQ(read(connection.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    EXPECT_NE(answer[0], 0u);
    EXPECT_EQ(connection.Call(kOpenFile, {0xFF, 0xFF, 0xFF, 0x7F}, 4), 6);
}

TEST_F(Limits, AnInputBeyondWhatMayBeHeldIsReadAndDroppedInPieces) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::uint64_t announced;
        std::uint32_t error;
    } cases[] = {
        {"larger than any request: invalid parameter", {}, 1536ull << 20, 87},
        {"beyond the user's memory: not enough quota", {"--max-memory-per-user", "16M"}, 32ull << 20, 1816},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DaemonSetup setup;
        setup.options = c.options;
        auto daemon = Start(setup);
        ASSERT_TRUE(daemon->Up());
        RawConnection connection(Socket());
        ASSERT_EQ(connection.Open(3), 0);
        const std::uint32_t header[3] = {0x22A008, static_cast<std::uint32_t>(c.announced), 4096};
        ASSERT_TRUE(connection.Send(header, sizeof header));
        const std::vector<unsigned char> piece(4 * kMegabyte, 0x5A);
        std::size_t most = 0;
        for (std::uint64_t sent = 0; sent < c.announced; sent += piece.size()) {
            ASSERT_TRUE(connection.Send(piece.data(), piece.size()));
            if (sent % (64 * kMegabyte) == 0) most = std::max(most, daemon->ResidentBytes());
        }
        EXPECT_LT(most, 128 * kMegabyte) << "what is held does not follow what arrives";
        std::uint32_t answer[2] = {0, 0};
        ASSERT_EQ(read(connection.fd(), answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
        EXPECT_EQ(answer[0], c.error);
        EXPECT_EQ(answer[1], 0u);
        EXPECT_EQ(connection.Call(kOpenFile, {0xFF, 0xFF, 0xFF, 0x7F}, 4), 6) << "and the connection is in step";
    }
}

TEST_F(Limits, NoMemoryForACallRefusesThatCallAlone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit this test sets";
#endif
    DaemonSetup setup;
    setup.maxAddressSpace = std::size_t{1} << 30;
    // Memory bounds beyond the address space, so that the call meets the latter.
    setup.options = {"--max-memory", "8G", "--max-memory-per-user", "8G"};
    auto daemon = Start(setup);
    ASSERT_TRUE(daemon->Up());
    RawConnection connection(Socket());
    ASSERT_EQ(connection.Open(1), 0);
    EXPECT_EQ(connection.Call(kOpenFile, {0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFFu), 14)
        << "no address space for a 4 GB output: out of memory";
    EXPECT_EQ(connection.Call(kOpenFile, {0xFF, 0xFF, 0xFF, 0x7F}, 4), 6) << "and the next call is served";
    EXPECT_TRUE(NewClientServed(Socket(), folder_.Path("file"), 30));
    EXPECT_NE(daemon->LogText().find("refused: out of memory"), std::string::npos);
}

TEST_F(Limits, RunningOutOfDescriptorsNeitherKillsItNorFloodsItsLog) {
    DaemonSetup setup;
    // Fewer than the 60 connections opened below, even before the daemon's own descriptors are
    // counted.
    setup.maxDescriptors = 40;
    auto daemon = Start(setup);
    ASSERT_TRUE(daemon->Up());
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 60; ++i) {
        auto connection = std::make_unique<RawConnection>(Socket());
        // A connect can succeed while the connection still waits in the listen queue, so more may
        // be held here than the daemon has accepted.
        if (connection->connected()) held.push_back(std::move(connection));
    }
    // Long enough for a spinning accept loop to write megabytes.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(daemon->Running());
    EXPECT_LT(daemon->LogBytes(), 16u * 1024) << daemon->LogText().substr(0, 4096);
    EXPECT_NE(daemon->LogText().find("cannot accept"), std::string::npos) << "the exhaustion is said";
    // Closing the clients lets the daemon free their descriptors, without which the new client
    // could not be accepted.
    held.clear();
    EXPECT_TRUE(NewClientServed(Socket(), folder_.Path("file"), 30)) << daemon->LogText().substr(0, 4096);
    // Measured again, since the recovery must not fill the log either.
    EXPECT_LT(daemon->LogBytes(), 16u * 1024);
}

TEST_F(Limits, RunningOutOfThreadsRefusesConnectionsAndKeepsServing) {
    if (!IsRoot()) GTEST_SKIP() << "needs root: the thread limit binds only a daemon run as an account of its own";
    // Declared before the daemon and so destroyed after it: the account is removed once nothing of
    // the daemon runs under it.
    TestUser user("t");
    ASSERT_TRUE(user.made()) << "useradd failed";
    // The daemon creates its socket and store in this folder under the new account, which needs
    // write access for that.
    ASSERT_EQ(chown(folder_.path().c_str(), user.uid(), user.gid()), 0);
    DaemonSetup setup;
    setup.uid = user.uid();
    setup.gid = user.gid();
    setup.maxThreads = 6;  // the main thread and a few connections
    setup.options = {"--mode", "0666"};
    auto daemon = Start(setup);
    ASSERT_TRUE(daemon->Up());
    // The clients are the daemon's own user, whom it serves without taking on other credentials.
    const std::string socket = Socket();
    const std::string file = folder_.Path("file");
    const Daemon& watched = *daemon;
    // The client process runs as the same user and so takes one of the six itself. Assertions made
    // in it would not reach the test, so the findings come back as bits: 1 for a refused
    // connection, 4 for a client served afterwards.
    const int outcome = RunAs(user, [&] {
        std::vector<std::unique_ptr<RawConnection>> held;
        int refused = 0;
        for (int i = 0; i < 40; ++i) {
            auto connection = std::make_unique<RawConnection>(socket);
            if (!connection->connected()) continue;
            // An error answer and no answer at all both count as refused. Refused connections are
            // held as well, until the whole load has been applied.
            if (connection->Open(1) != 0) ++refused;
            held.push_back(std::move(connection));
        }
        const bool running = watched.Running();
        // Must come before the new client is tried, as the daemon's threads are freed only when
        // these connections close.
        held.clear();
        return (refused > 0 ? 1 : 0) | (running ? 2 : 0) | (NewClientServed(socket, file, 30) ? 4 : 0);
    });
    EXPECT_EQ(outcome & 1, 1) << "connections beyond the threads there are are refused";
    EXPECT_EQ(outcome & 4, 4) << "a new client is served afterwards\n" << daemon->LogText().substr(0, 4096);
    // Asked from the process that forked the daemon, where waitid can tell.
    EXPECT_TRUE(daemon->Running());
    EXPECT_LT(daemon->LogBytes(), 16u * 1024) << daemon->LogText().substr(0, 4096);
    // Exit status 0 shows that the daemon ended by itself on SIGTERM, since death by the signal
    // would give -1.
    EXPECT_EQ(daemon->Stop(), 0);
}

}  // namespace
}  // namespace daemon_test
