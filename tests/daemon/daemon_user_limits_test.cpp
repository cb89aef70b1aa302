// A root daemon on a socket everyone may connect to, where one real user
// takes all it can: many connections, replies pinned for their retry,
// answers it never reads. The daemon's memory stays bounded, that user is
// told plainly it is at its limits, and another user is still served.
#include "daemon_harness.h"
#include "library_calls.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace daemon_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kEnumDefinitions = 0x226018;
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kErrorNoResources = 1450;
constexpr std::size_t kMegabyte = 1024 * 1024;
// What a library call fails with at those limits.
constexpr ResultCode kNoResources = static_cast<ResultCode>(0x800705AA);
constexpr ResultCode kNotEnoughQuota = static_cast<ResultCode>(0x80070718);
// Not starved for ever: far beyond the two seconds it takes at most here.
constexpr long kServedWithinMs = 60000;
constexpr char kRefusedForMemory[] = "refused: its user holds all the memory a user may";

std::vector<unsigned char> ClientNameBytes() {
    std::vector<unsigned char> bytes;
    for (const char* c = kClient; *c != 0; ++c) bytes.insert(bytes.end(), {static_cast<unsigned char>(*c), 0});
    return bytes;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The milliseconds a listing of the catalog took, or -1 when it failed.
long ListingMilliseconds() {
    const auto started = Clock::now();
    std::vector<std::string> names;
    if (e2e::ListDefinitions(kClient, names) != ATTR_S_OK) return -1;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
}

// Whether a value is stored and read back on a file of the user's own.
bool StoresAndReads(const std::string& file) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    std::optional<std::string> text;
    const bool served = fd >= 0 && UpdateText(fd, "Probe", "served") == ATTR_S_OK &&
                        QueryText(fd, "Probe", &text) >= 0 && text == "served";
    if (fd >= 0) close(fd);
    return served;
}

// How many threads of `pid` are in the system call `number` now.
std::size_t ThreadsIn(pid_t pid, long number) {
    std::size_t count = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        long current = -1;
        std::ifstream(task.path() / "syscall") >> current;
        if (current == number) ++count;
    }
    return count;
}

class UserLimits : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IsRoot()) GTEST_SKIP() << "needs root: makes two accounts with useradd and runs a root daemon";
        greedy_ = std::make_unique<TestUser>("g");
        other_ = std::make_unique<TestUser>("o");
        ASSERT_TRUE(greedy_->made() && other_->made()) << "useradd failed";
        setenv("ATTRCLIENT_DEVICE", ("unix:" + Socket()).c_str(), 1);
    }
    void TearDown() override { unsetenv("ATTRCLIENT_DEVICE"); }

    std::string Socket() const { return folder_.Path("driver.sock"); }
    std::unique_ptr<Daemon> Start(std::vector<std::string> options) {
        options.insert(options.begin(), {"--mode", "0666"});
        DaemonSetup setup{options};
        // The daemon's own memory is measured, not the sanitizer's store of freed blocks.
        setup.environment = {{"ASAN_OPTIONS", "quarantine_size_mb=8:detect_leaks=0"}};
        auto daemon = std::make_unique<Daemon>(Socket(), folder_.Path("store"), folder_.Path("log"), setup);
        EXPECT_TRUE(daemon->Up()) << daemon->LogText();
        return daemon;
    }

    TempFolder folder_;
    std::unique_ptr<TestUser> greedy_;
    std::unique_ptr<TestUser> other_;
};

TEST_F(UserLimits, ManyLargeRepliesOfOneUserKeepTheDaemonSmallAndOthersServed) {
    auto daemon = Start({});
    ASSERT_TRUE(daemon->Up());
    // A catalog of 1,000 definitions of about 64 KB each: some 64 MB to list.
    const std::string description(32000, 'd');
    ASSERT_EQ(RunAs(*greedy_, [&] {
                  for (int i = 0; i < 1000; ++i) {
                      char name[8];
                      std::snprintf(name, sizeof name, "D%d", i);
                      if (e2e::Define(kClient, name, "greedy", description) != ATTR_S_OK) return 1;
                  }
                  return 0;
              }),
              0);
    const std::vector<unsigned char> client = ClientNameBytes();
    // The catalog is the greedy user's own: its size as that user is told it.
    const long named = RunAsFor(*greedy_, [&] {
        RawConnection probe(Socket());
        std::vector<unsigned char> bytes;
        if (probe.Open(1) != 0) return -1L;
        if (probe.Call(kEnumDefinitions, client, 16, &bytes) != kErrorMoreData || bytes.size() != 4) return -2L;
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data(), 4);
        return static_cast<long>(size);
    });
    ASSERT_GT(named, static_cast<long>(60 * kMegabyte));
    const auto catalogBytes = static_cast<std::uint32_t>(named);
    const struct {
        const char* what;
        std::uint32_t offered;     // by each of the greedy user's connections
        bool read;                 // whether they read their answer
        ResultCode greedyListing;  // what a further listing of the greedy user gets
    } phases[] = {
        // Each first call pins its reply for the retry that never comes.
        {"twenty replies pinned for their retry", 16, true, ATTR_S_OK},
        // Each answer waits in the daemon for a reader that never reads.
        {"twenty whole answers never read", catalogBytes, false, kNotEnoughQuota},
    };
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.what);
        const std::size_t refusedBefore = Occurrences(daemon->LogText(), kRefusedForMemory);
        const UserProcess greedy(*greedy_, [&](std::vector<std::unique_ptr<RawConnection>>& held) {
            long told = 0;
            for (int i = 0; i < 20; ++i) {
                auto connection = std::make_unique<RawConnection>(Socket());
                if (connection->Open(1) != 0) return -1L;
                if (phase.read) {
                    std::vector<unsigned char> named;
                    if (connection->Call(kEnumDefinitions, client, phase.offered, &named) == kErrorMoreData &&
                        named.size() == 4)
                        ++told;
                } else {
                    const std::uint32_t header[3] = {kEnumDefinitions, static_cast<std::uint32_t>(client.size()),
                                                     phase.offered};
                    if (!connection->Send(header, sizeof header) || !connection->Send(client.data(), client.size()))
                        return -1L;
                }
                held.push_back(std::move(connection));
            }
            return told;
        });
        ASSERT_EQ(greedy.result(), phase.read ? 20 : 0) << "every pinned call is told the size it needs";
        if (!phase.read) {
            // Until the daemon has taken on every one of them: those past the
            // user's memory are refused, the rest wait in sendmsg to be read.
            const auto deadline = Clock::now() + std::chrono::seconds(120);
            std::size_t refused = refusedBefore;
            while (Clock::now() < deadline) {
                refused = Occurrences(daemon->LogText(), kRefusedForMemory);
                if (refused - refusedBefore + ThreadsIn(daemon->pid(), SYS_sendmsg) >= 20) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_GT(refused, refusedBefore) << "some answers were beyond the user's memory";
            std::printf("[ %s ] refused for the user's memory: %zu of 20\n", phase.what, refused - refusedBefore);
        }
        const std::size_t resident = daemon->ResidentBytes();
        std::printf("[ %s ] daemon resident: %zu MB\n", phase.what, resident / kMegabyte);
        EXPECT_LE(resident, 512 * kMegabyte);
        const long greedyListing = RunAsFor(*greedy_, [] {
            std::vector<std::string> names;
            return static_cast<long>(e2e::ListDefinitions(kClient, names));
        });
        EXPECT_EQ(static_cast<ResultCode>(greedyListing), phase.greedyListing)
            << "the greedy user's own further listing";
        const long otherMs = RunAsFor(*other_, ListingMilliseconds);
        std::printf("[ %s ] another user's listing: %ld ms\n", phase.what, otherMs);
        EXPECT_GE(otherMs, 0) << "another user's listing fails";
        EXPECT_LT(otherMs, kServedWithinMs);
        EXPECT_LE(daemon->ResidentBytes(), 512 * kMegabyte);
        EXPECT_TRUE(daemon->Running());
    }
}

TEST_F(UserLimits, OneUsersIdleConnectionsLeaveOthersServed) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        long mostAdmitted;  // of the greedy user's 1,024
        bool otherServed;   // another unprivileged user
    } cases[] = {
        {"the defaults: bounded per user", {}, 256, true},
        {"a cap below the user's bound: root's reserve stays", {"--max-connections", "64"}, 62, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto daemon = Start(c.options);
        ASSERT_TRUE(daemon->Up());
        const UserProcess greedy(*greedy_, [&](std::vector<std::unique_ptr<RawConnection>>& held) {
            long admitted = 0;
            for (int i = 0; i < 1024; ++i) {
                auto connection = std::make_unique<RawConnection>(Socket());
                const std::int64_t answer = connection->connected() ? connection->Open(1) : -1;
                if (answer == 0) {
                    ++admitted;
                    held.push_back(std::move(connection));
                } else if (answer != kErrorNoResources) {
                    return -1L;
                }
            }
            return admitted;
        });
        EXPECT_EQ(greedy.result(), c.mostAdmitted) << "the rest refused with 1450, nothing else";
        const std::string greedyFile = greedy_->home() + "/file";
        EXPECT_EQ(RunAsFor(*greedy_,
                           [&] {
                               const int fd = open(greedyFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                               ClientFile opened;
                               const ResultCode r = opened.Open(fd);
                               close(fd);
                               return static_cast<long>(r);
                           }),
                  static_cast<long>(kNoResources))
            << "the greedy user's next client is told: no resources";
        const std::string otherFile = other_->home() + "/file";
        EXPECT_EQ(RunAsFor(*other_, [&] { return StoresAndReads(otherFile) ? 1L : 0L; }), c.otherServed ? 1 : 0);
        // A client's connections count until the daemon has seen them close,
        // which a loaded machine may take a moment to get to: served soon.
        bool rootServed = false;
        for (const auto deadline = Clock::now() + std::chrono::seconds(10); !rootServed && Clock::now() < deadline;) {
            rootServed = StoresAndReads(folder_.Path("root's"));
            if (!rootServed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(rootServed) << "root is served";
        EXPECT_EQ(daemon->Stop(), 0) << daemon->LogText().substr(0, 4096);
    }
}

}  // namespace
}  // namespace daemon_test
