/*
 * Captures trace messages at the platform seam and decodes them for tests. Record copies each
 * message's pieces, looks up its trace point by component and number, checks the pieces against
 * the kinds declared there, and appends the event under a mutex. Tests then pick events by trace
 * point and decode arguments, which ArgumentPieces maps to their pieces. The hook is a static
 * function that reaches the recorder through a file-wide pointer, hence the limit of one recorder
 * at a time.
 */
#include "support/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace attrclient::testing {
namespace {

TraceRecorder* current = nullptr;

bool SameId(const ObjectIdentifier& a, const ObjectIdentifier& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Both the check and the decoders step through pieces with these counts. A counted text is a
// length piece followed by a characters piece.
std::size_t PieceCountOf(TraceArgKind kind) {
    switch (kind) {
    case TraceArgKind::None: return 0;
    case TraceArgKind::CountedText: return 2;
    default: return 1;
    }
}

// Whether `pieces` are what the kinds of `point` produce.
bool PiecesFitKinds(const TracePoint& point, const std::vector<std::vector<std::uint8_t>>& pieces) {
    // Index of the first piece of the current argument. For a dword followed by a counted text it
    // goes 0, 1, 3, so exactly three pieces fit.
    std::size_t at = 0;
    for (TraceArgKind kind : point.args) {
        if (kind == TraceArgKind::None) continue;
        if (at + PieceCountOf(kind) > pieces.size()) return false;
        const auto& first = pieces[at];
        switch (kind) {
        case TraceArgKind::None: break;
        case TraceArgKind::Dword:
            if (first.size() != 4) return false;
            break;
        case TraceArgKind::WideText:
            // Needs whole 16-bit units and a zero unit at the end. The size test comes first so
            // that the two subscripts stay in range.
            if (first.size() < 2 || first.size() % 2 != 0 || first[first.size() - 1] != 0 ||
                first[first.size() - 2] != 0)
                return false;
            break;
        case TraceArgKind::NarrowText:
            if (first.empty() || first.back() != 0) return false;
            break;
        case TraceArgKind::CountedText:
            // Checks the length piece alone; CountedText checks that the characters piece has an
            // even size.
            if (first.size() != 2) return false;
            break;
        }
        at += PieceCountOf(kind);
    }
    // Surplus pieces are a mismatch as well.
    return at == pieces.size();
}

}  // namespace

// The position in kTraceComponentIds is cast to TraceComponent, so the identifiers must stand in
// the order of the enum's values. An unknown component gives null.
const TracePoint* FindTracePointById(const ObjectIdentifier& component, std::uint16_t number) {
    for (std::size_t i = 0; i < kTraceComponentCount; ++i)
        if (SameId(kTraceComponentIds[i], component))
            return FindTracePoint(static_cast<TraceComponent>(i), number);
    return nullptr;
}

std::vector<std::vector<std::uint8_t>> RecordedTraceEvent::ArgumentPieces(std::size_t argument) const {
    if (point == nullptr || argument >= 2 || point->args[argument] == TraceArgKind::None) {
        ADD_FAILURE() << "event " << number << " has no argument " << argument;
        return {};
    }
    std::size_t at = 0;
    // Skips the pieces of earlier arguments: argument 1 starts at piece 2 after a counted text, at
    // piece 1 after a dword.
    for (std::size_t i = 0; i < argument; ++i) at += PieceCountOf(point->args[i]);
    const std::size_t count = PieceCountOf(point->args[argument]);
    if (at + count > pieces.size()) {
        ADD_FAILURE() << "event " << number << " is missing the pieces of argument " << argument;
        return {};
    }
    return {pieces.begin() + static_cast<std::ptrdiff_t>(at),
            pieces.begin() + static_cast<std::ptrdiff_t>(at + count)};
}

std::uint32_t RecordedTraceEvent::Dword(std::size_t argument) const {
    const auto parts = ArgumentPieces(argument);
    // The size test must come first: ArgumentPieces returns nothing when point is null, and the
    // test then stops before point is dereferenced. The other decoders rely on the same order.
    if (parts.size() != 1 || parts[0].size() != 4 || point->args[argument] != TraceArgKind::Dword) {
        ADD_FAILURE() << "argument " << argument << " of event " << number << " is not a dword";
        return 0;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, parts[0].data(), sizeof value);
    return value;
}

TraceText RecordedTraceEvent::WideText(std::size_t argument) const {
    const auto parts = ArgumentPieces(argument);
    if (parts.size() != 1 || point->args[argument] != TraceArgKind::WideText || parts[0].size() < 2) {
        ADD_FAILURE() << "argument " << argument << " of event " << number << " is not a wide text";
        return {};
    }
    // Ten bytes are five units, of which the terminator is left out, giving a text of four.
    TraceText text(parts[0].size() / 2 - 1, 0);
    std::memcpy(text.data(), parts[0].data(), text.size() * 2);
    return text;
}

std::string RecordedTraceEvent::NarrowText(std::size_t argument) const {
    const auto parts = ArgumentPieces(argument);
    if (parts.size() != 1 || point->args[argument] != TraceArgKind::NarrowText || parts[0].empty()) {
        ADD_FAILURE() << "argument " << argument << " of event " << number << " is not an 8-bit text";
        return {};
    }
    return std::string(parts[0].begin(), parts[0].end() - 1);
}

std::uint16_t RecordedTraceEvent::CountedLength(std::size_t argument) const {
    const auto parts = ArgumentPieces(argument);
    // Two pieces are proof enough of the kind, since no other kind has two.
    if (parts.size() != 2 || parts[0].size() != 2) {
        ADD_FAILURE() << "argument " << argument << " of event " << number << " is not a counted text";
        return 0;
    }
    std::uint16_t length = 0;
    std::memcpy(&length, parts[0].data(), sizeof length);
    return length;
}

TraceText RecordedTraceEvent::CountedText(std::size_t argument) const {
    const auto parts = ArgumentPieces(argument);
    if (parts.size() != 2 || parts[0].size() != 2 || parts[1].size() % 2 != 0) {
        ADD_FAILURE() << "argument " << argument << " of event " << number << " is not a counted text";
        return {};
    }
    // The absent text travels as "NULL" with its terminator, which is dropped.
    std::size_t units = parts[1].size() / 2;
    // One trailing zero unit is dropped from whatever text arrives: "NULL" with its terminator is
    // 10 bytes, 5 units, and reads as 4. The test for zero units keeps an empty piece from being
    // indexed.
    if (units != 0 && parts[1][parts[1].size() - 1] == 0 && parts[1][parts[1].size() - 2] == 0) --units;
    TraceText text(units, 0);
    if (units != 0) std::memcpy(text.data(), parts[1].data(), units * 2);
    return text;
}

TraceRecorder::TraceRecorder(std::uint8_t level, std::uint32_t flags)
    : forcesSwitch_(true), hook_(&TraceRecorder::Record) {
    if (current != nullptr) ADD_FAILURE() << "a TraceRecorder is already recording";
    current = this;
    const TraceControl& control = Trace();
    saved_ = {control.active.load(), control.loggerHandle.load(), control.enableLevel.load(),
              control.enableFlags.load()};
    // The logger, level and flags are set before active goes on, so tracing doesn't start with the
    // previous values.
    Trace().loggerHandle.store(kLogger);
    SetSwitch(level, flags);
    Trace().active.store(true);
}

TraceRecorder::TraceRecorder(RecordOnly) : forcesSwitch_(false), hook_(&TraceRecorder::Record) {
    if (current != nullptr) ADD_FAILURE() << "a TraceRecorder is already recording";
    current = this;
}

TraceRecorder::~TraceRecorder() {
    // A record-only instance never filled saved_, so restoring from it would overwrite the switch
    // with zeros.
    if (forcesSwitch_) {
        TraceControl& control = Trace();
        // Goes back first, so if tracing was off before, it is off again before the other values
        // change.
        control.active.store(saved_.active);
        control.loggerHandle.store(saved_.logger);
        control.enableLevel.store(saved_.level);
        control.enableFlags.store(saved_.flags);
    }
    current = nullptr;
}

void TraceRecorder::SetSwitch(std::uint8_t level, std::uint32_t flags) {
    Trace().enableLevel.store(level);
    Trace().enableFlags.store(flags);
}

std::uint32_t TraceRecorder::Record(platform::TraceHandle logger, std::uint32_t messageFlags,
                                    const ObjectIdentifier* component, std::uint16_t number,
                                    const platform::TracePiece* pieces, std::size_t pieceCount) {
    RecordedTraceEvent event;
    event.logger = logger;
    event.messageFlags = messageFlags;
    if (component != nullptr) event.componentId = *component;
    event.number = number;
    // The bytes are copied because the event is read long after the call, when the caller's
    // buffers may be gone.
    for (std::size_t i = 0; i < pieceCount; ++i) {
        const auto* bytes = static_cast<const std::uint8_t*>(pieces[i].data);
        event.pieces.emplace_back(bytes, bytes + pieces[i].size);
    }
    event.point = component != nullptr ? FindTracePointById(*component, number) : nullptr;
    // A failed check is reported but the event is still stored, so Count and events() include it.
    if (event.point == nullptr)
        ADD_FAILURE() << "trace event " << number << " of a component outside the table";
    else if (!PiecesFitKinds(*event.point, event.pieces))
        ADD_FAILURE() << "trace event " << number << ": its arguments don't fit the kinds of its trace point";
    TraceRecorder& self = *current;
    // Events may come from several threads. The copying and checking above work on a local event,
    // so the lock covers just the append.
    std::lock_guard lock(self.mutex_);
    self.events_.push_back(std::move(event));
    return 0;
}

std::vector<RecordedTraceEvent> TraceRecorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedTraceEvent> TraceRecorder::Find(const TracePoint& point) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedTraceEvent> found;
    // Is compares addresses, so `point` must be the table's own entry; a copy with equal contents
    // finds nothing.
    for (const auto& e : events_)
        if (e.Is(point)) found.push_back(e);
    return found;
}

// Takes no lock itself: Find locks the mutex, which isn't recursive, so holding it here would
// deadlock. The same goes for Only.
std::size_t TraceRecorder::Count(const TracePoint& point) const { return Find(point).size(); }

RecordedTraceEvent TraceRecorder::Only(const TracePoint& point) const {
    auto found = Find(point);
    if (found.size() != 1) {
        ADD_FAILURE() << "expected one event " << point.number << ", found " << found.size();
        // With no match the caller gets an empty event whose null point makes the decoders report
        // failures instead of crashing. With several, it gets the earliest.
        return found.empty() ? RecordedTraceEvent{} : found.front();
    }
    return found.front();
}

void TraceRecorder::Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace attrclient::testing
