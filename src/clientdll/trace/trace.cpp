// Trace events and their argument encodings.
#include "clientdll/trace/trace.h"

#include <cstring>

namespace attrclient {
namespace {

// TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP | TRACE_MESSAGE_SYSTEMINFO
constexpr std::uint32_t kMessageFlags = 0x2B;

constexpr platform::char16 kNullWide[] = {'N', 'U', 'L', 'L', 0};
constexpr platform::char16 kEmptyWide[] = {'<', 'N', 'U', 'L', 'L', '>', 0};
constexpr char kNullNarrow[] = "NULL";
constexpr std::uint16_t kAbsentCountedLength = 5;

std::size_t WideLength(const platform::char16* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace

// Collects the pieces of one event; each argument is one or two pieces.
class TraceArguments {
public:
    void Add(TraceWideText a) {
        const platform::char16* text = a.text == nullptr ? kNullWide : (a.text[0] == 0 ? kEmptyWide : a.text);
        Push(text, (WideLength(text) + 1) * sizeof(platform::char16));
    }
    void Add(TraceNarrowText a) {
        const char* text = a.text == nullptr ? kNullNarrow : a.text;
        Push(text, std::strlen(text) + 1);
    }
    void Add(const TraceDword& a) { Push(&a.value, sizeof a.value); }
    void Add(const TraceCountedText& a) {
        if (a.units == nullptr) {
            Push(&kAbsentCountedLength, sizeof kAbsentCountedLength);
            Push(kNullWide, sizeof kNullWide);
        } else if (a.byteLength == 0) {
            // An empty text keeps its second piece, of no bytes, so that every
            // counted text is two pieces for whoever reads them back.
            Push(&kAbsentCountedLength, sizeof kAbsentCountedLength);
            Push(a.units, 0);
        } else {
            Push(&a.byteLength, sizeof a.byteLength);
            Push(a.units, a.byteLength);
        }
    }
    void Emit(const TracePoint& point) const {
        const TraceControl& t = Trace();
        platform::System().TraceMessage(t.loggerHandle.load(std::memory_order_relaxed), kMessageFlags,
                                        &kTraceComponentIds[static_cast<std::size_t>(point.component)],
                                        point.number, pieces_, count_);
    }

private:
    void Push(const void* data, std::size_t size) { pieces_[count_++] = {data, size}; }
    platform::TracePiece pieces_[4]{};
    std::size_t count_ = 0;
};

void TraceEvent(const TracePoint& point) { TraceArguments().Emit(point); }

template <class... Args>
static void EmitWith(const TracePoint& point, const Args&... args) {
    TraceArguments pieces;
    (pieces.Add(args), ...);
    pieces.Emit(point);
}

void TraceEvent(const TracePoint& point, TraceWideText a) { EmitWith(point, a); }
void TraceEvent(const TracePoint& point, TraceNarrowText a) { EmitWith(point, a); }
void TraceEvent(const TracePoint& point, TraceDword a) { EmitWith(point, a); }
void TraceEvent(const TracePoint& point, TraceCountedText a) { EmitWith(point, a); }
void TraceEvent(const TracePoint& point, TraceWideText a, TraceDword b) { EmitWith(point, a, b); }
void TraceEvent(const TracePoint& point, TraceDword a, TraceDword b) { EmitWith(point, a, b); }

constinit TraceControl traceControl;

}  // namespace attrclient
