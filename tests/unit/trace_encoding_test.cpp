// What one trace event carries: message flags, component identifier, number,
// and each argument as pieces of bytes, byte for byte; and the table of points.
#include "clientdll/trace/trace.h"
#include "support/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace attrclient {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TraceRecorder;

// The expected bytes of a wide text, low byte first and with its terminator, which is pushed
// before the loop breaks. The high byte is fixed at 0, so only ASCII input gives correct units.
Bytes WideBytes(const char* ascii) {
    Bytes bytes;
    for (const char* c = ascii;; ++c) {
        bytes.push_back(static_cast<std::uint8_t>(*c));
        bytes.push_back(0);
        if (*c == 0) break;
    }
    return bytes;
}

// The units of an ASCII text as UTF-16, without terminator.
Bytes UnitBytes(const char* ascii) {
    Bytes bytes = WideBytes(ascii);
    // Cannot underflow, since even an empty text yields the two bytes of the terminator.
    bytes.resize(bytes.size() - 2);
    return bytes;
}

Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
// Low byte first whatever the host's order: 31 becomes 1F 00 00 00.
Bytes Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

TEST(TraceEvent, CarriesTheMessageFlagsComponentAndNumber) {
    TraceRecorder recorder;
    ATTR_TRACE(trace_points::TransportRequestFailed, TraceDword{31});
    const auto event = recorder.Only(trace_points::TransportRequestFailed);
    EXPECT_EQ(event.messageFlags, 0x2Bu);
    EXPECT_EQ(event.logger, TraceRecorder::kLogger);
    // An event names its component by identifier, here entry 5 of the table, and the number 13 has
    // a meaning only within that component.
    EXPECT_EQ(std::memcmp(&event.componentId, &kTraceComponentIds[5], sizeof(ObjectIdentifier)), 0);
    EXPECT_EQ(event.number, 13);
    EXPECT_EQ(event.pieces, std::vector<Bytes>{Le32(31)});
}

// A wide text travels as one piece including its terminator. Null and empty are replaced by the
// words NULL and <NULL>, so a reader can tell them apart.
TEST(TraceEvent, WideTextArguments) {
    const platform::char16 three[] = ATTR_TEXT("abc");
    const platform::char16 empty[] = ATTR_TEXT("");
    struct Case {
        const char* what;
        const platform::char16* text;
        Bytes piece;
    };
    const Case cases[] = {
        {"three units", three, WideBytes("abc")},
        {"empty", empty, WideBytes("<NULL>")},
        {"null", nullptr, WideBytes("NULL")},
    };
    // Pins the helper's own results, so that a mistake in it cannot agree with the same mistake in
    // the encoder: (3 + 1) * 2 = 8, (6 + 1) * 2 = 14 and (4 + 1) * 2 = 10.
    EXPECT_EQ(cases[0].piece.size(), 8u);
    EXPECT_EQ(cases[1].piece.size(), 14u);
    EXPECT_EQ(cases[2].piece.size(), 10u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceRecorder recorder;
        ATTR_TRACE(trace_points::CatalogOpen, TraceWideText{c.text});
        EXPECT_EQ(recorder.Only(trace_points::CatalogOpen).pieces, std::vector<Bytes>{c.piece});
    }
}

// Narrow text is sent one byte per character with its terminator. Unlike a wide text, an empty one
// stays empty and is sent as the terminator alone.
TEST(TraceEvent, NarrowTextArguments) {
    struct Case {
        const char* text;
        Bytes piece;
    };
    const Case cases[] = {
        {"read-only", Bytes{'r', 'e', 'a', 'd', '-', 'o', 'n', 'l', 'y', 0}},
        {"", Bytes{0}},
        {nullptr, Bytes{'N', 'U', 'L', 'L', 0}},
    };
    for (const Case& c : cases) {
        TraceRecorder recorder;
        ATTR_TRACE(trace_points::ClientOpenDevice, TraceNarrowText{c.text});
        EXPECT_EQ(recorder.Only(trace_points::ClientOpenDevice).pieces, std::vector<Bytes>{c.piece});
    }
}

// A counted text makes two pieces, a 16-bit length and then the units without a terminator, so the
// buffer need not be terminated.
TEST(TraceEvent, CountedTextArguments) {
    const platform::char16 name[] = ATTR_TEXT("Author");
    struct Case {
        const char* what;
        TraceCountedText text;
        std::vector<Bytes> pieces;
    };
    // Lengths are in bytes: 4 takes the two units of Au out of a longer buffer. Absent and empty
    // texts both carry the length 5, so the second piece tells them apart: a terminated NULL of 10
    // bytes, or nothing. A null buffer counts as absent whatever length comes with it.
    const Case cases[] = {
        {"six units", {name, 12}, {Le16(12), UnitBytes("Author")}},
        {"part of a buffer", {name, 4}, {Le16(4), UnitBytes("Au")}},
        {"absent", {nullptr, 0}, {Le16(5), WideBytes("NULL")}},
        {"absent with a length", {nullptr, 12}, {Le16(5), WideBytes("NULL")}},
        {"empty with a buffer", {name, 0}, {Le16(5), Bytes{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceRecorder recorder;
        ATTR_TRACE(trace_points::CatalogEnumNext, c.text);
        EXPECT_EQ(recorder.Only(trace_points::CatalogEnumNext).pieces, c.pieces);
    }
}

// Uses one point with arguments of different kinds and one with two dwords, where swapped values
// would still have the right sizes and only the contents show the order.
TEST(TraceEvent, TwoArgumentsTravelInTableOrder) {
    TraceRecorder recorder;
    ATTR_TRACE(trace_points::ClientOpenFile, TraceWideText{ATTR_TEXT("c1")}, TraceDword{0xCAFE0001});
    ATTR_TRACE(trace_points::FileDuplicateFailed, TraceDword{0x44}, TraceDword{6});
    const auto open = recorder.Only(trace_points::ClientOpenFile);
    EXPECT_EQ(open.pieces, (std::vector<Bytes>{WideBytes("c1"), Le32(0xCAFE0001)}));
    EXPECT_EQ(open.WideText(0), ATTR_TEXT("c1"));
    EXPECT_EQ(open.Dword(1), 0xCAFE0001u);
    const auto duplicate = recorder.Only(trace_points::FileDuplicateFailed);
    EXPECT_EQ(duplicate.Dword(0), 0x44u);
    EXPECT_EQ(duplicate.Dword(1), 6u);
}

TEST(TraceEvent, EventsWithoutArgumentsHaveNoPieces) {
    TraceRecorder recorder;
    ATTR_TRACE(trace_points::CatalogEnumStart);
    // The event must still be recorded, with an empty list of pieces.
    EXPECT_TRUE(recorder.Only(trace_points::CatalogEnumStart).pieces.empty());
}

// Guards the rules of the point table. A new point takes the next free number of its component, a
// level from error to verbose, and fills its first argument slot before the second.
TEST(TracePoints, EachComponentAndNumberNamesOnePoint) {
    std::set<std::pair<int, int>> seen;
    for (const TracePoint* p : kAllTracePoints) {
        SCOPED_TRACE(::testing::Message() << "component " << int(p->component) << " number " << p->number);
        EXPECT_TRUE(seen.insert({int(p->component), p->number}).second) << "listed twice";
        // Compares addresses: the lookup must return the table's own entry, not merely an equal
        // one.
        EXPECT_EQ(FindTracePoint(p->component, p->number), p);
        EXPECT_GE(p->number, 10);
        EXPECT_GE(p->level, kLevelError);
        EXPECT_LE(p->level, kLevelVerbose);
        EXPECT_FALSE(p->args[0] == TraceArgKind::None && p->args[1] != TraceArgKind::None);
    }
    // Numbers start at 10 in each component and leave no gaps.
    for (std::size_t c = 0; c < kTraceComponentCount; ++c) {
        // With count points in a component, the numbers 10 to 10 + count - 1 must all exist; three
        // points need 10, 11 and 12. As the loop above rules out duplicates and numbers below 10,
        // none can lie beyond that range.
        int count = 0;
        for (const TracePoint* p : kAllTracePoints) count += p->component == static_cast<TraceComponent>(c);
        for (int n = 10; n < 10 + count; ++n)
            EXPECT_NE(FindTracePoint(static_cast<TraceComponent>(c), static_cast<std::uint16_t>(n)), nullptr)
                << "component " << c << " number " << n;
    }
    // Has to be raised with each point added, which makes a change to the table deliberate.
    EXPECT_EQ(std::size(kAllTracePoints), 35u);
}

}  // namespace
}  // namespace attrclient
