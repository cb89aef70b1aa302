// Records the trace events the library emits, for tests.
//
//     TraceRecorder trace;                      // tracing on: flag 0x4, level 5
//     ... run the code under test ...
//     const auto& event = trace.Only(trace_points::ClientOpenFile);
//     EXPECT_EQ(event.WideText(0), ATTR_TEXT("client"));  // argument 0
//     EXPECT_EQ(event.Dword(1), 0x1234u);       // argument 1
//     EXPECT_EQ(trace.Count(trace_points::FileQueryFailed), 0u);
//
// While a recorder lives, every TraceMessage call through the platform seam is
// recorded (bytes copied) instead of reaching the platform. The default
// constructor also switches tracing on with the given level and flags and puts
// the switch back when the recorder ends; `TraceRecorder(TraceRecorder::kRecordOnly)`
// leaves the switch alone, for tests of the switch itself. One recorder at a time.
//
// Arguments are numbered as in the trace point's table row (0 and 1), not by
// pieces: a counted text is one argument of two pieces. The decoders fail the
// test when the event's pieces don't fit the kinds its trace point declares.
#pragma once

#include "clientdll/trace/trace.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace attrclient::testing {

using TraceText = std::basic_string<platform::char16>;

struct RecordedTraceEvent {
    platform::TraceHandle logger = 0;
    std::uint32_t messageFlags = 0;
    ObjectIdentifier componentId{};
    std::uint16_t number = 0;
    std::vector<std::vector<std::uint8_t>> pieces;
    // The table's point of componentId and number; null when there is none.
    const TracePoint* point = nullptr;

    bool Is(const TracePoint& p) const { return point == &p; }
    // The argument decoded by its kind. A counted text that travelled as
    // absent reads as "NULL", an empty one as "".
    std::uint32_t Dword(std::size_t argument) const;
    TraceText WideText(std::size_t argument) const;   // without terminator
    std::string NarrowText(std::size_t argument) const;  // without terminator
    TraceText CountedText(std::size_t argument) const;
    // The length piece of a counted text (5 for an absent or empty text).
    std::uint16_t CountedLength(std::size_t argument) const;
    // The raw pieces of one argument (one, or two for a counted text).
    std::vector<std::vector<std::uint8_t>> ArgumentPieces(std::size_t argument) const;
};

class TraceRecorder {
public:
    struct RecordOnly {};
    static constexpr RecordOnly kRecordOnly{};
    // The logger handle the recorder's switch carries.
    static constexpr platform::TraceHandle kLogger = 0x7E57'0000'0001;

    explicit TraceRecorder(std::uint8_t level = kLevelVerbose, std::uint32_t flags = kTraceEnableFlag);
    explicit TraceRecorder(RecordOnly);
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    // Changes the level and flags for the rest of the recorder's life.
    void SetSwitch(std::uint8_t level, std::uint32_t flags);

    // A copy of every event so far, in the order emitted.
    std::vector<RecordedTraceEvent> events() const;
    std::vector<RecordedTraceEvent> Find(const TracePoint& point) const;
    std::size_t Count(const TracePoint& point) const;
    // The one event of `point`; fails the test when there isn't exactly one.
    RecordedTraceEvent Only(const TracePoint& point) const;
    void Clear();

private:
    static std::uint32_t Record(platform::TraceHandle logger, std::uint32_t messageFlags,
                                const ObjectIdentifier* component, std::uint16_t number,
                                const platform::TracePiece* pieces, std::size_t pieceCount);

    struct SavedSwitch {
        bool active;
        platform::TraceHandle logger;
        std::uint8_t level;
        std::uint32_t flags;
    };
    bool forcesSwitch_;
    SavedSwitch saved_{};
    platform::ScopedSystemCall<&platform::SystemCalls::TraceMessage> hook_;
    mutable std::mutex mutex_;
    std::vector<RecordedTraceEvent> events_;
};

// The table's trace point of a component identifier and message number.
const TracePoint* FindTracePointById(const ObjectIdentifier& component, std::uint16_t number);

}  // namespace attrclient::testing
