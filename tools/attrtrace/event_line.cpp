/*
 * Formats a trace record as one line: time, process and thread, component, event number, level,
 * message text and arguments. The component identifier and the number find a trace point, whose
 * argument kinds tell how many byte pieces to expect and how to read them; the message text, where
 * there is one, gives the arguments' names and number base. An unknown event or arguments that do
 * not fit still yield a line, with the pieces in hex.
 */
#include "event_line.h"

#include "message_texts.h"

#include <attrclient/attrclient.hpp>

#include <cstdio>
#include <cstring>
#include <optional>

namespace attrtrace {
namespace {

using attrclient::TraceArgKind;
using attrclient::TracePoint;
using Piece = std::vector<std::uint8_t>;

// Cuts at 63 characters; the longest result asked for here, a 32-bit number, has 10.
std::string Printf(const char* format, auto... values) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// The position in the identifier table is the enumerator's value, so the table and the enumeration
// must keep the same order.
std::optional<attrclient::TraceComponent> ComponentOf(const ObjectIdentifier& id) {
    for (std::size_t i = 0; i < attrclient::kTraceComponentCount; ++i)
        if (std::memcmp(&attrclient::kTraceComponentIds[i], &id, sizeof id) == 0)
            return static_cast<attrclient::TraceComponent>(i);
    return std::nullopt;
}

// Escapes quotes, backslashes and ASCII control characters, so that a text can neither end its own
// quotes nor break the line.
void AppendCodePoint(std::string& out, std::uint32_t c) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
        out += Printf("\\x%02X", static_cast<unsigned>(c));
    } else {
        attrclient::detail::append_utf8(out, c);
    }
}

// UTF-16 units (little-endian) as quoted UTF-8; an unpaired surrogate shows as U+FFFD.
std::string QuotedUtf16(const std::uint8_t* bytes, std::size_t units) {
    std::string out = "\"";
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = bytes[2 * i] | (bytes[2 * i + 1] << 8);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const std::uint32_t low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step of i consumes the second half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                // i stays put, so the unit after the lone half is decoded on its own.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            // A low half with no high one before it, or a high half that is the last unit.
            c = 0xFFFD;
        }
        AppendCodePoint(out, c);
    }
    return out + "\"";
}

// Leaves out the last byte, the terminator its caller has checked for. Bytes from 0x7F up are
// escaped rather than read in some encoding: 0xE9 shows as \xE9.
std::string QuotedNarrow(const Piece& piece) {
    std::string out = "\"";
    for (std::size_t i = 0; i + 1 < piece.size(); ++i) {
        const std::uint8_t c = piece[i];
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F)
            out += c == '"' || c == '\\' ? std::string{'\\', static_cast<char>(c)} : Printf("\\x%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// An empty piece shows as a dash, so that it keeps its place in a list separated by spaces.
std::string Hex(const Piece& piece) {
    std::string out;
    for (std::uint8_t b : piece) out += Printf("%02x", b);
    return out.empty() ? "-" : out;
}

bool EndsWithWideTerminator(const Piece& p) {
    return p.size() >= 2 && p.size() % 2 == 0 && p[p.size() - 1] == 0 && p[p.size() - 2] == 0;
}

// One argument from its pieces; nothing when they don't fit the kind.
std::optional<std::string> DecodeArgument(TraceArgKind kind, Number number, const Piece* pieces) {
    switch (kind) {
    case TraceArgKind::None: return std::nullopt;
    case TraceArgKind::Dword: {
        if (pieces[0].size() != 4) return std::nullopt;
        // Little-endian: 01 02 00 00 gives 0x00000201. The top byte is made unsigned first, as
        // 0x80 or more shifted by 24 does not fit a signed int.
        const std::uint32_t v = pieces[0][0] | (pieces[0][1] << 8) | (pieces[0][2] << 16) |
                                (static_cast<std::uint32_t>(pieces[0][3]) << 24);
        return number == Number::Decimal ? Printf("%u", v) : Printf("0x%08X", v);
    }
    case TraceArgKind::WideText:
        if (!EndsWithWideTerminator(pieces[0])) return std::nullopt;
        // Units less the terminator: 6 bytes are 3 units, of which 2 are shown.
        return QuotedUtf16(pieces[0].data(), pieces[0].size() / 2 - 1);
    case TraceArgKind::NarrowText:
        if (pieces[0].empty() || pieces[0].back() != 0) return std::nullopt;
        return QuotedNarrow(pieces[0]);
    case TraceArgKind::CountedText: {
        if (pieces[0].size() != 2 || pieces[1].size() % 2 != 0) return std::nullopt;
        const unsigned length = pieces[0][0] | (pieces[0][1] << 8);
        static const Piece kAbsent = {'N', 0, 'U', 0, 'L', 0, 'L', 0, 0, 0};
        // Length 5 marks two special forms: "NULL" with its terminator, 5 units, for an absent
        // text, and no bytes for an empty one. Being odd, 5 cannot be the byte length of whole
        // UTF-16 units, so no ordinary text is mistaken for either.
        if (length == 5 && pieces[1] == kAbsent) return std::string("(absent)");
        if (length == 5 && pieces[1].empty()) return std::string("\"\"");
        // Otherwise the length counts bytes, without a terminator: 4 needs a piece of 4 bytes,
        // shown as 2 units.
        if (length != pieces[1].size()) return std::nullopt;
        return QuotedUtf16(pieces[1].data(), pieces[1].size() / 2);
    }
    }
    return std::nullopt;
}

// Must agree with what DecodeArgument reads: a counted text takes a length piece and a text piece.
std::size_t PieceCount(TraceArgKind kind) {
    return kind == TraceArgKind::None ? 0 : kind == TraceArgKind::CountedText ? 2 : 1;
}

std::string RawPieces(const TraceRecord& record) {
    std::string out;
    for (const Piece& p : record.pieces) {
        out += ' ';
        out += Hex(p);
    }
    return out;
}

// The decoded arguments, " name=value" each; nothing when the pieces don't fit.
std::optional<std::string> DecodeArguments(const TracePoint& point, const MessageText* text,
                                           const TraceRecord& record) {
    std::size_t expected = 0;
    for (TraceArgKind kind : point.args) expected += PieceCount(kind);
    // The exact total is settled before any decoding, which keeps the index below, and the second
    // piece of a counted text, inside the vector.
    if (record.pieces.size() != expected) return std::nullopt;
    std::string out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const TraceArgKind kind = point.args[i];
        if (kind == TraceArgKind::None) continue;
        const ArgumentText arg = text != nullptr ? text->args[i] : ArgumentText{};
        auto value = DecodeArgument(kind, arg.number, &record.pieces[at]);
        if (!value) return std::nullopt;
        out += " ";
        // The fallback name follows the argument's position, not how many were printed before it.
        out += arg.name != nullptr ? arg.name : (i == 0 ? "arg1" : "arg2");
        out += "=" + *value;
        at += PieceCount(kind);
    }
    return out;
}

std::string IdentifierText(const ObjectIdentifier& id) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", id.Data1, id.Data2,
                  id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                  id.Data4[7]);
    return buffer;
}

// Days since 1970-01-01 as a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
    // Counts from 1 March of year 0, so that a leap day comes last in its year.
    days += 719468;
    // An era is 400 years or 146097 days. The subtraction rounds negative days down: -1 falls in
    // era -1, not 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // For 1970-01-01, days is 719468, era 4 and doe 135080; yoe is then 369 and doy 306.
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them span 153 days. Day 306 gives mp 10, January,
    // which belongs to the next civil year: 369 + 1600 + 1 = 1970.
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2);
}

}  // namespace

// 86461000000005 gives 1970-01-02T00:01:01.000000005Z. The fraction is padded to nine digits, and
// 64 bits of nanoseconds end in the year 2554, so the width is constant and the times sort as
// text.
std::string FormatTime(std::uint64_t nanoseconds) {
    const std::uint64_t seconds = nanoseconds / 1000000000u;
    const auto fraction = static_cast<unsigned long>(nanoseconds % 1000000000u);
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(static_cast<std::int64_t>(seconds / 86400), &year, &month, &day);
    const unsigned secondOfDay = static_cast<unsigned>(seconds % 86400);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u.%09luZ", static_cast<long long>(year), month,
                  day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, fraction);
    return buffer;
}

std::string FormatEvent(const TraceRecord& record) {
    std::string line = FormatTime(record.time) + " " + std::to_string(record.processId) + "/" +
                       std::to_string(record.threadId) + " ";
    const auto component = ComponentOf(record.component);
    const TracePoint* point = component ? attrclient::FindTracePoint(*component, record.number) : nullptr;
    // Null for an unknown component, shown by its identifier in braces, and for a known one
    // without this number, shown by name. Past this branch the component is set.
    if (point == nullptr) {
        if (component) {
            line += ComponentName(*component);
        } else {
            line += '{';
            line += IdentifierText(record.component);
            line += '}';
        }
        return line + " " + std::to_string(record.number) + " ? unknown event" + RawPieces(record);
    }
    const char* level = LevelName(point->level);
    line += std::string(ComponentName(*component)) + " " + std::to_string(record.number) + " " +
            (level != nullptr ? level : std::to_string(point->level)) + " ";
    const MessageText* text = MessageTextOf(*component, record.number);
    line += text != nullptr ? text->text : "(no text)";
    // All or nothing: if one argument fails to decode, those already decoded are dropped and the
    // pieces are shown raw.
    if (auto arguments = DecodeArguments(*point, text, record)) return line + *arguments;
    return line + " malformed arguments:" + RawPieces(record);
}

}  // namespace attrtrace
