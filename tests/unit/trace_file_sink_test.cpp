// The POSIX stand-in for a trace controller: ATTRCLIENT_TRACE enables the
// provider at registration and records go to a file, one write each.
#include "clientdll/trace/trace.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace attrclient {
namespace {

#if defined(_WIN32)

// On Windows the suite shrinks to this one skipped test, so a run still shows that the sink was
// not exercised there.
TEST(TraceFileSink, PosixOnly) { GTEST_SKIP() << "the trace file sink belongs to the POSIX platform layer"; }

#else

using Bytes = std::vector<std::uint8_t>;

// One record as docs/trace-format.md lays it out.
struct FileRecord {
    std::uint32_t sequence = 0;
    std::uint32_t processId = 0;
    std::uint64_t time = 0;
    std::uint32_t threadId = 0;
    std::uint32_t messageFlags = 0;
    ObjectIdentifier component{};
    std::uint16_t number = 0;
    std::vector<Bytes> pieces;
};

// Copies the bytes instead of casting the pointer, because a piece's length can sit at an offset
// that isn't a multiple of four. The value is taken in host byte order, and the caller must
// already know that at + sizeof(T) stays inside the buffer.
template <class T>
T Read(const Bytes& bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Splits a whole file into records; fails the test on any malformed byte.
std::vector<FileRecord> ReadRecords(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<FileRecord> records;
    // Offset of the current record. Each full pass moves it on by the record's own size, which is
    // at least 52, so the loop ends even on a damaged file.
    std::size_t at = 0;
    while (at < file.size()) {
        // The length test comes first so that the comparison never reads past the end of the file.
        if (file.size() - at < 52 || std::memcmp(file.data() + at, "ATRC", 4) != 0) {
            ADD_FAILURE() << "no record header at offset " << at;
            break;
        }
        const Bytes header(file.begin() + at, file.begin() + at + 52);
        const std::uint32_t size = Read<std::uint32_t>(header, 4);
        // The size field counts the 52 header bytes too, so 52 is a record without pieces.
        // Comparing with the bytes left, rather than adding size to the offset, also rejects a
        // record cut off at the end of the file.
        if (size < 52 || size > file.size() - at) {
            ADD_FAILURE() << "record size " << size << " at offset " << at;
            break;
        }
        FileRecord r;
        r.sequence = Read<std::uint32_t>(header, 8);
        r.processId = Read<std::uint32_t>(header, 12);
        r.time = Read<std::uint64_t>(header, 16);
        r.threadId = Read<std::uint32_t>(header, 24);
        r.messageFlags = Read<std::uint32_t>(header, 28);
        std::memcpy(&r.component, header.data() + 32, 16);
        r.number = Read<std::uint16_t>(header, 48);
        const std::uint16_t count = Read<std::uint16_t>(header, 50);
        const Bytes body(file.begin() + at + 52, file.begin() + at + size);
        std::size_t p = 0;
        // Each piece is a four-byte length followed by that many bytes. Two four-byte pieces give
        // a body of 4 + 4 + 4 + 4 = 16 bytes and a record size of 68. As p never passes the end of
        // the body, the subtractions below can't wrap; an early break leaves too few pieces, which
        // the count check after the loop reports.
        for (std::uint16_t i = 0; i < count; ++i) {
            if (body.size() - p < 4) break;
            const std::uint32_t length = Read<std::uint32_t>(body, p);
            p += 4;
            if (length > body.size() - p) break;
            r.pieces.emplace_back(body.begin() + p, body.begin() + p + length);
            p += length;
        }
        // These two checks don't stop the parse: the record's size was already checked, so the
        // next record can still be found.
        EXPECT_EQ(r.pieces.size(), count) << "pieces of the record at offset " << at;
        EXPECT_EQ(p, body.size()) << "the pieces fill the record at offset " << at;
        records.push_back(std::move(r));
        at += size;
    }
    return records;
}

// Reads the wall clock because the tests compare the result with the times stored in records. A
// clock value of 2 s and 5 ns becomes 2000000005.
std::uint64_t NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The switch and the environment variable belong to the whole process, so the fixture saves and
// restores them around each test. A test calls Configure, then RegisterTracing, fires its points,
// and unregisters before it reads the file back.
class TraceFileSinkTest : public ::testing::Test {
protected:
    TraceFileSinkTest() {
        // The counter separates tests within one process, and the process id separates test runs
        // that share the temporary directory.
        static int serial = 0;
        path_ = ::testing::TempDir() + "attrclient-trace-" + std::to_string(getpid()) + "-" +
                std::to_string(++serial) + ".bin";
        // Records are appended, so a file left by an earlier process with the same id would add
        // its records to this test's count.
        std::remove(path_.c_str());
        // The value is copied because a later setenv may invalidate the pointer. An empty optional
        // means the variable was unset, which the destructor must tell apart from an empty value.
        if (const char* old = std::getenv("ATTRCLIENT_TRACE")) saved_ = old;
    }
    ~TraceFileSinkTest() override {
        // Ends the session before the switch is reset and the file removed. The values 0, 1 and 0
        // are the ones a fresh registration starts from.
        UnregisterTracing();
        Trace().loggerHandle.store(0);
        Trace().enableLevel.store(1);
        Trace().enableFlags.store(0);
        if (saved_)
            setenv("ATTRCLIENT_TRACE", saved_->c_str(), 1);
        else
            unsetenv("ATTRCLIENT_TRACE");
        std::remove(path_.c_str());
    }

    // Has to run before RegisterTracing, since the setting takes effect at registration.
    void Configure(const std::string& value) { setenv("ATTRCLIENT_TRACE", value.c_str(), 1); }

    std::string path_;
    std::optional<std::string> saved_;
};

TEST_F(TraceFileSinkTest, TheSettingEnablesTheProviderAtRegistration) {
    // The top bit in the flags checks that the full unsigned 32-bit range is accepted.
    Configure("level=3,flags=0x80000004,file=" + path_);
    RegisterTracing();
    EXPECT_NE(Trace().loggerHandle.load(), 0u);
    EXPECT_EQ(Trace().enableLevel.load(), 3);
    EXPECT_EQ(Trace().enableFlags.load(), 0x80000004u);
}

TEST_F(TraceFileSinkTest, RecordsHoldWhatTheMessageCarried) {
    Configure("level=3,flags=0x4,file=" + path_);
    // Taken before registration and again after unregistration, so every record's time must fall
    // between the two readings.
    const std::uint64_t before = NowNanoseconds();
    RegisterTracing();
    ATTR_TRACE(trace_points::FileDuplicateFailed, TraceDword{0x1234}, TraceDword{6});  // level 2
    ATTR_TRACE(trace_points::CatalogAccessRefused, TraceWideText{ATTR_TEXT("Ab")});    // level 3
    ATTR_TRACE(trace_points::CatalogEnumNext, TraceCountedText{nullptr, 0});           // level 5: off
    ATTR_TRACE(trace_points::CatalogEnumStart);                                        // level 5: off
    UnregisterTracing();
    const std::uint64_t after = NowNanoseconds();

    const auto records = ReadRecords(path_);
    // Four points fire but level 3 lets only the first two through, so the sequence numbers
    // checked below are 1 and 2.
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].sequence, i + 1);
        EXPECT_EQ(records[i].processId, static_cast<std::uint32_t>(getpid()));
        EXPECT_EQ(records[i].threadId, static_cast<std::uint32_t>(gettid()));
        EXPECT_EQ(records[i].messageFlags, 0x2Bu);
        EXPECT_GE(records[i].time, before);
        EXPECT_LE(records[i].time, after);
    }
    EXPECT_EQ(std::memcmp(&records[0].component, &kTraceComponentIds[1], 16), 0);
    EXPECT_EQ(records[0].number, 11);
    // Numbers are stored low byte first: 0x1234 becomes 34 12 00 00.
    EXPECT_EQ(records[0].pieces, (std::vector<Bytes>{{0x34, 0x12, 0, 0}, {6, 0, 0, 0}}));
    EXPECT_EQ(std::memcmp(&records[1].component, &kTraceComponentIds[2], 16), 0);
    EXPECT_EQ(records[1].number, 16);
    // Text takes two bytes per character and includes its terminator, so "Ab" fills six bytes.
    EXPECT_EQ(records[1].pieces, (std::vector<Bytes>{{'A', 0, 'b', 0, 0, 0}}));
    EXPECT_LE(records[0].time, records[1].time);
}

TEST_F(TraceFileSinkTest, NothingIsWrittenAfterUnregistration) {
    // With no level given, the default of 5 applies and the level 5 point below gets through.
    Configure("file=" + path_);
    RegisterTracing();
    ATTR_TRACE(trace_points::CatalogEnumStart);
    UnregisterTracing();
    // Even with a switch forced on, the ended session takes no more records.
    Trace().active.store(true);
    ATTR_TRACE(trace_points::CatalogEnumStart);
    Trace().active.store(false);
    EXPECT_EQ(ReadRecords(path_).size(), 1u);
}

TEST_F(TraceFileSinkTest, DefaultsAndMalformedSettings) {
    struct Case {
        std::string value;
        bool enabled;
        std::uint8_t level;
        std::uint32_t flags;
    };
    // The first three rows show the defaults, level 5 and flags 0x4, and that numbers may be
    // decimal or hexadecimal. Each later row must leave the provider off with the starting values
    // 1 and 0, even where part of it is valid: 300 doesn't fit the 8-bit level, and 0x100000000 is
    // one more than 32 bits can hold.
    const Case cases[] = {
        {"file=" + path_, true, 5, 0x4},
        {"flags=3,file=" + path_, true, 5, 0x3},
        {"level=0x2,file=" + path_, true, 2, 0x4},
        {"level=5,flags=0x4", false, 1, 0},
        {"", false, 1, 0},
        {"file=", false, 1, 0},
        {"level=300,file=" + path_, false, 1, 0},
        {"level=-1,file=" + path_, false, 1, 0},
        {"level=,file=" + path_, false, 1, 0},
        {"level=5x,file=" + path_, false, 1, 0},
        {"colour=red,file=" + path_, false, 1, 0},
        {"flags=0x100000000,file=" + path_, false, 1, 0},
        {"file=" + ::testing::TempDir() + "no-such-dir/trace.bin", false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Configure(c.value);
        // Registration resets the switch, so the refused rows see 1 and 0 although earlier rows
        // set other values.
        RegisterTracing();
        EXPECT_EQ(Trace().loggerHandle.load() != 0, c.enabled);
        EXPECT_EQ(Trace().enableLevel.load(), c.level);
        EXPECT_EQ(Trace().enableFlags.load(), c.flags);
        UnregisterTracing();
    }
}

TEST_F(TraceFileSinkTest, TheFileComesLastAndMayHoldCommas) {
    // This name differs from the fixture's path_, so the test has to remove the file itself.
    const std::string path = path_ + ",with,commas";
    Configure("level=5,file=" + path);
    RegisterTracing();
    ATTR_TRACE(trace_points::CatalogEnumStart);
    UnregisterTracing();
    EXPECT_EQ(ReadRecords(path).size(), 1u);
    std::remove(path.c_str());
}

TEST_F(TraceFileSinkTest, SeveralProcessesAppendWholeRecords) {
    constexpr int kChildren = 4;
    constexpr std::uint32_t kEvents = 300;
    Configure("level=5,flags=0x4,file=" + path_);
    const platform::char16 name[] = ATTR_TEXT("a client name long enough to make records of some size");
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        // The parent forks without having registered, so each child starts its own session and
        // numbers its records from 1.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RegisterTracing();
            for (std::uint32_t i = 0; i < kEvents; ++i)
                ATTR_TRACE(trace_points::ClientOpenFile, TraceWideText{name}, TraceDword{i});
            UnregisterTracing();
            // Ends the child on the spot. Returning would let it run on as a second test runner,
            // whose fixture would remove the file the others still write to.
            _exit(0);
        }
        children.push_back(pid);
    }
    // All children must have ended before the file is read, or the count of 4 * 300 = 1200 could
    // come up short.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const auto records = ReadRecords(path_);
    ASSERT_EQ(records.size(), kChildren * kEvents);
    // Each process's records arrive whole and in its own order.
    std::map<std::uint32_t, std::uint32_t> next;
    for (const FileRecord& r : records) {
        // Starts at 0 for a process not seen before and then holds its last sequence number. The
        // first record has sequence 1 and argument 0, the next 2 and 1, so a lost or swapped
        // record breaks both checks.
        std::uint32_t& expected = next[r.processId];
        ASSERT_EQ(r.pieces.size(), 2u);
        EXPECT_EQ(r.sequence, expected + 1);
        EXPECT_EQ(Read<std::uint32_t>(r.pieces[1], 0), expected);
        EXPECT_EQ(r.pieces[0].size(), sizeof name);
        expected = r.sequence;
    }
    EXPECT_EQ(next.size(), static_cast<std::size_t>(kChildren));
}

#endif  // !_WIN32

}  // namespace
}  // namespace attrclient
