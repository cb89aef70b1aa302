// attrtrace decoding a trace file that the POSIX file sink wrote, and reading
// damaged files.
#include "clientdll/trace/trace.h"

#include <gtest/gtest.h>

#include "event_line.h"
#include "message_texts.h"
#include "trace_file.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace attrclient {
namespace {

using attrtrace::TraceFileReader;

// Holds the decoder's table of texts to the library's table of points. A point added to
// kAllTracePoints without a matching text, or with a different set of arguments, fails here rather
// than showing up as an unknown event in a decoded file.
TEST(Attrtrace, EveryTracePointHasATextAndNamesItsArguments) {
    for (const TracePoint* p : kAllTracePoints) {
        SCOPED_TRACE(::testing::Message() << attrtrace::ComponentName(p->component) << " " << p->number);
        const attrtrace::MessageText* text = attrtrace::MessageTextOf(p->component, p->number);
        ASSERT_NE(text, nullptr);
        // A name must be present exactly when the point declares an argument in that slot, so a
        // text can neither drop an argument nor announce one that is not sent.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(text->args[i].name != nullptr, p->args[i] != TraceArgKind::None) << "argument " << i;
        EXPECT_NE(attrtrace::LevelName(p->level), nullptr);
    }
}

// The input counts nanoseconds since 1970. The samples sit on the leap days of 2000 and 2024:
// 951782400 seconds is the first second of 29 February 2000, and 1709251199 the last of 29
// February 2024. The fraction keeps its leading zeros, so 1 ns prints as .000000001.
TEST(Attrtrace, FormatsTimesInUtc) {
    EXPECT_EQ(attrtrace::FormatTime(0), "1970-01-01T00:00:00.000000000Z");
    EXPECT_EQ(attrtrace::FormatTime(951782400'000000001ull), "2000-02-29T00:00:00.000000001Z");
    EXPECT_EQ(attrtrace::FormatTime(1709251199'999999999ull), "2024-02-29T23:59:59.999999999Z");
}

// Builds one raw record: the four magic bytes, the size at offset 4, the piece count at offset 50
// and the body from offset 52. The size and count are whatever the caller claims, not derived from
// the body, which lets the damaged cases contradict it.
std::vector<std::uint8_t> Record(std::uint32_t size, std::uint16_t pieceCount, std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> bytes = {'A', 'T', 'R', 'C'};
    // Low byte first: a size of 58 becomes 3A 00 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    // Zero-fills offsets 8 to 49, so that the count lands at 50 and the header is 52 bytes long.
    bytes.resize(50, 0);
    bytes.push_back(static_cast<std::uint8_t>(pieceCount));
    bytes.push_back(static_cast<std::uint8_t>(pieceCount >> 8));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Every damaged record follows a good one, so each case also shows that the damage does not cost
// the record before it.
TEST(Attrtrace, StopsAtTheFirstDamagedRecord) {
    // A piece is a four-byte length and then its bytes, so the body is 4 + 2 = 6 bytes and the
    // whole record 58.
    const auto good = Record(52 + 6, 1, {2, 0, 0, 0, 'h', 'i'});
    auto wrongMagic = good;
    wrongMagic[0] = 'X';
    struct Case {
        const char* what;
        std::vector<std::uint8_t> second;
    };
    // Each entry breaks one rule. For example, a size of 60 promises 8 body bytes where 4 follow,
    // a length of 9 reaches past the 2 bytes present, and a size of 59 leaves the x belonging to
    // no piece.
    const Case cases[] = {
        {"header cut short", {'A', 'T', 'R', 'C', 60, 0}},
        {"wrong magic", wrongMagic},
        {"size below the header", Record(51, 0, {})},
        {"body cut short", Record(52 + 8, 1, {4, 0, 0, 0})},
        {"piece longer than the record", Record(52 + 6, 1, {9, 0, 0, 0, 'h', 'i'})},
        {"bytes left over after the pieces", Record(52 + 7, 1, {2, 0, 0, 0, 'h', 'i', 'x'})},
        {"more pieces than bytes", Record(52 + 6, 2, {2, 0, 0, 0, 'h', 'i'})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        bytes.insert(bytes.end(), c.second.begin(), c.second.end());
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        TraceFileReader reader(in);
        attrtrace::TraceRecord record;
        ASSERT_EQ(reader.Next(record), TraceFileReader::Status::Record);
        EXPECT_EQ(record.pieces, (std::vector<std::vector<std::uint8_t>>{{'h', 'i'}}));
        EXPECT_EQ(reader.Next(record), TraceFileReader::Status::Malformed);
        // The offset stays at the start of the damaged record, 58, and not at the byte where
        // decoding gave up.
        EXPECT_EQ(reader.offset(), good.size());
        // Damage is final: a further call reports it again instead of searching for the next
        // magic.
        EXPECT_EQ(reader.Next(record), TraceFileReader::Status::Malformed);
    }
}

// An event that the tables cannot explain still yields a line with whatever is known about it.
TEST(Attrtrace, ShowsRecordsOutsideTheTableRaw) {
    attrtrace::TraceRecord unknownComponent;
    // The first three fields print as hexadecimal numbers and the eight bytes in order, so 9, 10
    // becomes 090a. With no table entry the level is a question mark.
    unknownComponent.component = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    unknownComponent.number = 10;
    unknownComponent.pieces = {{0xAB, 0xCD}};
    EXPECT_NE(attrtrace::FormatEvent(unknownComponent)
                  .find("{01020304-0506-0708-090a-0b0c0d0e0f10} 10 ? unknown event abcd"),
              std::string::npos);

    // The component is known here, so its name replaces the identifier although the number has no
    // text.
    attrtrace::TraceRecord unknownNumber;
    unknownNumber.component = kTraceComponentIds[0];
    unknownNumber.number = 99;
    EXPECT_NE(attrtrace::FormatEvent(unknownNumber).find(" client 99 ? unknown event"), std::string::npos);

    attrtrace::TraceRecord badDword;  // file 10 wants a 4-byte dword
    badDword.component = kTraceComponentIds[1];
    badDword.number = 10;
    badDword.pieces = {{1, 2}};
    // Level and text still come from the table; only the arguments fall back to raw hexadecimal,
    // since two bytes cannot fill the dword.
    EXPECT_NE(attrtrace::FormatEvent(badDword).find("file 10 error file open request failed malformed arguments: 0102"),
              std::string::npos);
}

#if defined(_WIN32)

TEST(Attrtrace, DecodesAFileOfTheSink) { GTEST_SKIP() << "the trace file sink belongs to the POSIX platform layer"; }

#else

// Runs the whole path: the environment variable selects the file, registration starts the sink,
// the events are written, and the reader and formatter turn them back into lines. Process-wide
// state changed on the way is put back before the checks.
TEST(Attrtrace, DecodesAFileOfTheSink) {
    const std::string path = ::testing::TempDir() + "attrtrace-" + std::to_string(getpid()) + ".bin";
    std::remove(path.c_str());
    std::string saved;
    const char* old = std::getenv("ATTRCLIENT_TRACE");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    if (old != nullptr) saved = old;
    setenv("ATTRCLIENT_TRACE", ("level=5,flags=0x4,file=" + path).c_str(), 1);
    RegisterTracing();
    // Covers one unit outside ASCII, a surrogate pair and a quote. The quote must come out
    // escaped, as the text is printed between quotes.
    const char16_t accented[] = {u'c', 0x00E9, 0xD83D, 0xDE00, u'"', 0};
    ATTR_TRACE(trace_points::ClientOpenFile, TraceWideText{accented}, TraceDword{0x1234});
    ATTR_TRACE(trace_points::ClientOpenDevice, TraceNarrowText{"read-only"});
    // Null and empty are traced one after the other because they must stay distinct in the output:
    // (absent) against "".
    ATTR_TRACE(trace_points::CatalogEnumNext, TraceCountedText{nullptr, 0});
    ATTR_TRACE(trace_points::CatalogEnumNext, TraceCountedText{u"x", 0});
    // The length counts bytes, so the five units of $Name make 10.
    ATTR_TRACE(trace_points::ValueSetNameRefused, TraceCountedText{u"$Name", 10});
    ATTR_TRACE(trace_points::FileDuplicateFailed, TraceDword{0xBEEF}, TraceDword{6});
    ATTR_TRACE(trace_points::CatalogEnumStart);
    UnregisterTracing();
    // The trace state is shared by the whole process; later tests expect no logger, level 1 and no
    // flags.
    Trace().loggerHandle.store(0);
    Trace().enableLevel.store(1);
    Trace().enableFlags.store(0);
    if (old != nullptr)
        setenv("ATTRCLIENT_TRACE", saved.c_str(), 1);
    else
        unsetenv("ATTRCLIENT_TRACE");

    std::ifstream in(path, std::ios::binary);
    TraceFileReader reader(in);
    attrtrace::TraceRecord record;
    std::vector<std::string> lines;
    while (reader.Next(record) == TraceFileReader::Status::Record) lines.push_back(attrtrace::FormatEvent(record));
    // The loop stops at any status but Record, so this tells a clean end from a damaged file.
    EXPECT_EQ(reader.Next(record), TraceFileReader::Status::End);
    std::remove(path.c_str());

    const std::string prefix = R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z )" + std::to_string(getpid()) + "/" +
                               std::to_string(gettid()) + " ";
    // These are regular expressions, hence the escaped parentheses and dollar sign. Handles print
    // as eight hexadecimal digits, 0xBEEF as 0x0000BEEF, while error codes print in decimal.
    const std::vector<std::string> expected = {
        R"(client 10 verbose file object made, opening it client="cé😀\\"" handle=0x00001234$)",
        R"(client 12 verbose opening the device access="read-only"$)",
        R"(catalog 15 verbose enumeration goes on after=\(absent\)$)",
        R"(catalog 15 verbose enumeration goes on after=""$)",
        R"(valueset 10 warning value name refused name="\$Name"$)",
        R"(file 11 error duplicating the file handle failed handle=0x0000BEEF error=6$)",
        R"(catalog 14 verbose enumeration started$)",
    };
    // Must be fatal, since the loop below indexes both vectors by the expected count.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_search(lines[i], std::regex(prefix + expected[i]))) << lines[i];
}

#endif  // _WIN32

}  // namespace
}  // namespace attrclient
