// The store killed at every step of a sequence of writes and removals, and
// made to fail each commit as a full disk does: a fresh reader afterwards
// finds the last value acknowledged or the one in flight, never an older
// one and never a removed one, and the database is intact.
#if !defined(_WIN32)

#include "refdriver_linux_store_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <optional>

namespace attrclient::refdriver::testing {
namespace {

// One operation on the value "V": a write of `size` bytes of `tag`, or a removal (size 0).
struct Operation {
    std::size_t size;
    unsigned char tag;
};

// Small values stay in the attribute, large ones become rows (a large one
// after a large one is written in place of its row); every kind of
// replacement and removal follows every other.
constexpr Operation kSequence[] = {
    {10, 'a'}, {6000, 'b'}, {7000, 'c'}, {12, 'd'}, {6500, 'e'}, {0, 0},
    {6000, 'f'}, {0, 0}, {14, 'g'}, {0, 0}, {0, 0}, {8000, 'h'},
    {9000, 'i'}, {6000, 'j'}, {16, 'k'},
};
constexpr int kOperations = sizeof kSequence / sizeof *kSequence;
constexpr unsigned char kAllDone = 0xFF;

// What a reader must find once operation `index` is done (-1: before any).
std::string ValueAfter(int index) {
    if (index < 0 || kSequence[index].size == 0) return "absent";
    return AsText(Tagged(kSequence[index].size, kSequence[index].tag));
}

std::uint32_t Apply(LinuxDriver& driver, int fd, const Operation& operation) {
    if (operation.size == 0) return driver.Remove(fd, u"V");
    Request request;
    request.Binary(u"V", Tagged(operation.size, operation.tag));
    return driver.Update(fd, request);
}

// Kills the process at the n-th step it reaches.
class KillAtStep final : public posix::IStepHook {
public:
    explicit KillAtStep(int step) : left_(step) {}
    StoreStatus At(posix::StoreStep) override {
        if (--left_ == 0) kill(getpid(), SIGKILL);
        return StoreStatus::Ok;
    }

private:
    int left_;
};

// Fails the commit, as a full disk makes it fail, while armed.
class FailCommit final : public posix::IStepHook {
public:
    bool armed = false;
    int failed = 0;
    StoreStatus At(posix::StoreStep step) override {
        if (!armed || step != posix::StoreStep::Committing) return StoreStatus::Ok;
        ++failed;
        return StoreStatus::NoSpace;
    }
};

// A regular file, one whose attribute room is full but for a small value
// (larger ones are kept by identity, marked by their attribute), or a pipe.
enum class Target { RegularFile, FullRoom, Pipe };
const char* NameOf(Target target) {
    return target == Target::RegularFile ? "RegularFile" : target == Target::FullRoom ? "FullRoom" : "FileWithoutAttributes";
}
void PrintTo(Target target, std::ostream* out) { *out << NameOf(target); }

class StoreCrashTest : public ::testing::TestWithParam<Target> {
protected:
    void TearDown() override { unsetenv("ATTRCLIENT_STORE"); }

    // A new file of the kind under test, and a new store for it.
    int Fresh(const std::string& name) {
        setenv("ATTRCLIENT_STORE", (folder_.path() / ("store-" + name)).c_str(), 1);
        if (GetParam() == Target::RegularFile) return folder_.Open(name);
        if (GetParam() == Target::FullRoom) {
            const int fd = folder_.Open(name);
            EXPECT_TRUE(FillAttributeRoomBut(fd, "user.attrclient.tests.V", 17));
            return fd;
        }
        const fs::path pipe = folder_.path() / name;
        EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        return open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    fs::path StoreOf(const std::string& name) const { return folder_.path() / ("store-" + name); }

    TempFolder folder_;
};

TEST_P(StoreCrashTest, AKillAtAnyStepLeavesTheLastAcknowledgedValueOrTheOneInFlight) {
    int step = 1;
    for (;; ++step) {
        const std::string name = "data" + std::to_string(step);
        const int fd = Fresh(name);
        ASSERT_GE(fd, 0);
        int acknowledged[2];
        ASSERT_EQ(pipe(acknowledged), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(acknowledged[0]);
            KillAtStep hook(step);
            LinuxDriver driver;
            driver.values().SetStepHook(&hook);
            for (int i = 0; i < kOperations; ++i) {
                if (Apply(driver, fd, kSequence[i]) != kStatusSuccess) _exit(2);
                const unsigned char done = static_cast<unsigned char>(i);
                if (write(acknowledged[1], &done, 1) != 1) _exit(3);
            }
            // Said, not left to the exit status, which a checker such as
            // valgrind may change on the way out.
            if (write(acknowledged[1], &kAllDone, 1) != 1) _exit(3);
            _exit(0);
        }
        close(acknowledged[1]);
        int last = -1;
        bool finished = false;
        unsigned char done = 0;
        while (read(acknowledged[0], &done, 1) == 1) {
            if (done == kAllDone) finished = true;
            else last = done;
        }
        close(acknowledged[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (finished) {
            EXPECT_EQ(last, kOperations - 1);
            close(fd);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "an operation failed at step " << step << " after operation " << last;

        LinuxDriver reader;
        const std::string found = reader.ReadBinary(fd, u"V");
        const std::string before = ValueAfter(last);
        const std::string inFlight = last + 1 < kOperations ? ValueAfter(last + 1) : before;
        EXPECT_TRUE(found == before || found == inFlight)
            << "killed at step " << step << " after operation " << last << ": found "
            << (found.size() > 20 ? found.substr(0, 1) + " x" + std::to_string(found.size()) : found);
        if (fs::exists(StoreOf(name) / "attrclient.db")) {
            EXPECT_EQ(IntegrityOf(StoreOf(name)), "ok");
        }
        close(fd);
    }
    // Every operation has at least one step, the large ones several.
    EXPECT_GT(step, kOperations);
}

TEST_P(StoreCrashTest, ACommitThatFailsIsReportedAndTheOldValueStays) {
    const int fd = Fresh("data");
    ASSERT_GE(fd, 0);
    LinuxDriver driver;
    FailCommit hook;
    driver.values().SetStepHook(&hook);
    int failures = 0, inPlace = 0, marked = 0;
    for (int i = 0; i < kOperations; ++i) {
        const std::string attributeBefore = RawAttribute(fd, "user.attrclient.tests.V");
        hook.armed = true;
        const int before = hook.failed;
        const std::uint32_t status = Apply(driver, fd, kSequence[i]);
        hook.armed = false;
        if (hook.failed != before) {
            ++failures;
            EXPECT_EQ(status, kStatusDiskFull) << "operation " << i;
            EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"V"), ValueAfter(i - 1)) << "operation " << i;
        }
        ASSERT_EQ(Apply(driver, fd, kSequence[i]), kStatusSuccess) << "operation " << i;
        EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"V"), ValueAfter(i)) << "operation " << i;
        if (kSequence[i].size != 0 && attributeBefore.size() == posix::kReferenceBytes &&
            RawAttribute(fd, "user.attrclient.tests.V") == attributeBefore)
            ++inPlace;
        if (RawAttribute(fd, "user.attrclient.tests.V").size() == posix::kKeyedMarkBytes) ++marked;
    }
    // c, i and j replace the row their attribute refers to.
    EXPECT_EQ(inPlace, GetParam() == Target::RegularFile ? 3 : 0);
    // Where the room is full, every large value is kept by identity.
    EXPECT_EQ(marked, GetParam() == Target::FullRoom ? 7 : 0);
    // Large writes commit on a regular file (those in place too); every write
    // and removal on a pipe.
    EXPECT_GE(failures, GetParam() == Target::Pipe ? 10 : 7);
    EXPECT_EQ(IntegrityOf(StoreOf("data")), "ok");
    close(fd);
}

// Leaves room for a one-byte attribute of `name`, not for a mark.
bool CrowdAttributeRoom(int fd, const char* name) {
    if (!FillAttributeRoomBut(fd, name, 1)) return false;
    const auto fits = [&](std::size_t bytes) {
        const std::string probe(bytes, 'p');
        if (fsetxattr(fd, name, probe.data(), probe.size(), XATTR_CREATE) != 0) return false;
        return fremovexattr(fd, name) == 0;
    };
    // The fill frees whole attributes, leaving some slack: one filler takes it up.
    std::size_t filler = 1;
    while (filler < 256) {
        const std::string grown(filler + 1, '1');
        if (fsetxattr(fd, "user.f0", grown.data(), grown.size(), XATTR_REPLACE) != 0) break;
        if (!fits(1)) {
            const std::string back(filler, '1');
            if (fsetxattr(fd, "user.f0", back.data(), back.size(), XATTR_REPLACE) != 0) return false;
            break;
        }
        ++filler;
    }
    return fits(1) && !fits(posix::kKeyedMarkBytes);
}

TEST(CrowdedNameTest, AWriteWithNoRoomForItsMarkIsRefusedAndNoLaterPathBringsItBack) {
    // After the write (killed at any step, or refused), the name is written
    // and removed by some other path: the value is then gone, whatever the
    // write left in the database.
    struct Later {
        const char* what;
        void (*act)(int fd, const fs::path& folder);
    } const laters[] = {
        {"another store writes and removes it",
         [](int fd, const fs::path& folder) {
             setenv("ATTRCLIENT_STORE", (folder / "other").c_str(), 1);
             LinuxDriver other;
             Request empty;
             empty.Binary(u"V", Tagged(0, 0));
             EXPECT_EQ(other.Update(fd, empty), kStatusSuccess);
             EXPECT_EQ(other.Remove(fd, u"V"), kStatusSuccess);
         }},
        {"another client of the store writes it, a tool removes it",
         [](int fd, const fs::path& folder) {
             setenv("ATTRCLIENT_STORE", (folder / "mine").c_str(), 1);
             LinuxDriver second;
             Request empty;
             empty.Binary(u"V", Tagged(0, 0));
             EXPECT_EQ(second.Update(fd, empty), kStatusSuccess);
             EXPECT_EQ(fremovexattr(fd, "user.attrclient.tests.V"), 0);
         }},
    };
    for (const Later& later : laters) {
        SCOPED_TRACE(later.what);
        for (int step = 1;; ++step) {
            TempFolder folder;
            const int fd = folder.Open("data");
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(CrowdAttributeRoom(fd, "user.attrclient.tests.V"));
            setenv("ATTRCLIENT_STORE", (folder.path() / "mine").c_str(), 1);
            {
                LinuxDriver mine;
                Request older;
                older.Binary(u"V", Tagged(0, 0));
                ASSERT_EQ(mine.Update(fd, older), kStatusSuccess);
            }
            int said[2];
            ASSERT_EQ(pipe(said), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(said[0]);
                KillAtStep hook(step);
                LinuxDriver mine;
                mine.values().SetStepHook(&hook);
                Request crowded;
                crowded.Binary(u"V", Tagged(8, 'w'));
                const std::uint32_t status = mine.Update(fd, crowded);
                _exit(write(said[1], &status, sizeof status) == sizeof status ? 0 : 3);
            }
            close(said[1]);
            std::uint32_t status = 0;
            const bool finished = read(said[0], &status, sizeof status) == sizeof status;
            close(said[0]);
            int ended = 0;
            ASSERT_EQ(waitpid(child, &ended, 0), child);
            if (finished) {
                EXPECT_EQ(status, kStatusDiskFull) << "refused: not even a mark fits";
                EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"V"), "") << "the older value stays";
            }
            later.act(fd, folder.path());
            setenv("ATTRCLIENT_STORE", (folder.path() / "mine").c_str(), 1);
            EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"V"), "absent") << "killed at step " << step;
            close(fd);
            if (finished) break;
        }
    }
    unsetenv("ATTRCLIENT_STORE");
}

INSTANTIATE_TEST_SUITE_P(Targets, StoreCrashTest,
                         ::testing::Values(Target::RegularFile, Target::FullRoom, Target::Pipe),
                         [](const ::testing::TestParamInfo<Target>& info) { return NameOf(info.param); });

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
