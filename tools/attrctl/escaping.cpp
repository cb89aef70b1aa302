#include "escaping.h"

#include "failures.h"

#include <cstdio>

namespace attrctl {
namespace {

// Above 0x10FFFF, so it cannot be mistaken for a decoded code point.
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// One code point at bytes[i], advancing i past it; kInvalid (and one byte)
// for a malformed sequence. Surrogates pass only when `surrogates` is set
// (WTF-8); raw input of users is strict UTF-8.
char32_t Decode(std::string_view bytes, std::size_t& i, bool surrogates) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    int more = 0;
    char32_t c = 0;
    // The range allowed for the next continuation byte. Some lead bytes narrow it for the first
    // one only; the loop widens it again after each byte.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        c = lead & 0x0Fu;
        // E0 80 80 would spell U+0000 in three bytes; starting at A0 keeps such overlong forms
        // out, as 0x90 does after F0.
        if (lead == 0xE0) low = 0xA0;
        // ED A0 to ED BF begin the surrogates D800 to DFFF.
        if (lead == 0xED && !surrogates) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        c = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        ++i;
        return kInvalid;
    }
    std::size_t k = i + 1;
    for (int n = 0; n < more; ++n, ++k) {
        if (k >= bytes.size() || at(k) < low || at(k) > high) {
            // Only the lead byte is given up, so the bytes after it are read afresh: E2 41 yields
            // kInvalid and then 'A'.
            ++i;
            return kInvalid;
        }
        low = 0x80;
        high = 0xBF;
        c = (c << 6) | (at(k) & 0x3Fu);
    }
    i = k;
    return c;
}

// Surrogates too (the lossless form keeps them): the header's encoder
// writes every code point below 0x110000 as its bytes.
void AppendUtf8(std::string& out, char32_t c) { attrclient::detail::append_utf8(out, c); }

void AppendUtf16(attrclient::text& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<attr_char16>(c);
    } else {
        // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
        c -= 0x10000;
        out += static_cast<attr_char16>(0xD800 + (c >> 10));
        out += static_cast<attr_char16>(0xDC00 + (c & 0x3FF));
    }
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `digits` hex digits at escaped[at]; -1 when they are not there.
long HexAt(std::string_view escaped, std::size_t at, std::size_t digits) {
    // Tested before any digit is read, so an escape cut off by the end of the input, such as \x4,
    // is refused.
    if (at + digits > escaped.size()) return -1;
    long value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const int digit = HexDigit(escaped[at + k]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

[[noreturn]] void Refuse(std::string_view what, const std::string& why) {
    throw UsageError{std::string(what) + ": " + why};
}

// The escapes shared by texts and paths, as UTF-16 units or bytes: the
// callback receives each unit (texts) or byte (paths) that an escape or a raw
// character stands for.
template <class Sink>
void Unescape(std::string_view escaped, std::string_view what, bool path, Sink&& sink) {
    std::size_t i = 0;
    while (i < escaped.size()) {
        const char c = escaped[i];
        if (c != '\\') {
            const std::size_t start = i;
            const char32_t decoded = Decode(escaped, i, false);
            if (decoded == kInvalid) {
                if (!path) Refuse(what, "is not valid UTF-8 (write other characters as \\uNNNN)");
                // Decode has already moved i by one byte, so a path keeps this byte as it is and
                // goes on with the next.
                sink.Byte(static_cast<unsigned char>(escaped[start]));
                continue;
            }
            sink.CodePoint(decoded);
            continue;
        }
        if (i + 1 >= escaped.size()) Refuse(what, "ends in a lone backslash (write \\\\ for one)");
        const char kind = escaped[i + 1];
        switch (kind) {
            case '\\': sink.CodePoint('\\'); i += 2; break;
            case 't': sink.CodePoint('\t'); i += 2; break;
            case 'n': sink.CodePoint('\n'); i += 2; break;
            case 'r': sink.CodePoint('\r'); i += 2; break;
            case 'x': {
                const long value = HexAt(escaped, i + 2, 2);
                if (value < 0) Refuse(what, "\\x needs two hex digits");
                if (path) {
                    sink.Byte(static_cast<unsigned char>(value));
                } else {
                    if (value > 0x7F) Refuse(what, "\\x" + std::string(escaped.substr(i + 2, 2)) +
                                                       " is above 7f; write \\u00" + std::string(escaped.substr(i + 2, 2)));
                    sink.CodePoint(static_cast<char32_t>(value));
                }
                i += 4;
                break;
            }
            case 'u': {
                const long value = HexAt(escaped, i + 2, 4);
                if (value < 0) Refuse(what, "\\u needs four hex digits");
                // Kept apart from CodePoint because half of a surrogate pair is accepted in a text
                // but not in a path.
                sink.Unit(static_cast<char32_t>(value));
                i += 6;
                break;
            }
            default:
                Refuse(what, "unknown escape \\" + std::string(1, kind) +
                                 " (escapes: \\\\ \\t \\n \\r \\xNN \\uNNNN)");
        }
    }
}

struct TextSink {
    attrclient::text& out;
    std::string_view what;
    void CodePoint(char32_t c) {
        if (c == 0) Refuse(what, "holds U+0000, which no text of the library can hold");
        AppendUtf16(out, c);
    }
    void Unit(char32_t c) { CodePoint(c); }
    void Byte(unsigned char) {}
};

struct PathSink {
    std::string& out;
    std::string_view what;
    void CodePoint(char32_t c) {
        if (c == 0) Refuse(what, "holds a zero byte");
        AppendUtf8(out, c);
    }
    void Unit(char32_t c) {
        // Units arrive one at a time and are not joined, so even a proper pair is refused; such a
        // character has to be written raw or as \x bytes.
        if (IsSurrogate(c)) Refuse(what, "\\u of a surrogate is no character of a path");
        CodePoint(c);
    }
    void Byte(unsigned char b) {
        if (b == 0) Refuse(what, "holds a zero byte");
        out += static_cast<char>(b);
    }
};

}  // namespace

char32_t NextCodePoint(attrclient::text_view utf16, std::size_t* at) {
    char32_t c = static_cast<char16_t>(utf16[(*at)++]);
    if (c >= 0xD800 && c <= 0xDBFF && *at < utf16.size()) {
        const char32_t next = static_cast<char16_t>(utf16[*at]);
        if (next >= 0xDC00 && next <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++*at;
        }
    }
    return c;
}

std::string ToWtf8(attrclient::text_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size();) AppendUtf8(out, NextCodePoint(utf16, &i));
    return out;
}

std::string ToWtf8(IAttrString* string) {
    if (string == nullptr) return std::string();
    const attr_char16* buffer = string->GetBuffer();
    const std::int64_t length = string->GetLength();
    // A negative length would turn into a huge size in the cast below.
    if (buffer == nullptr || length <= 0) return std::string();
    return ToWtf8(attrclient::text_view(buffer, static_cast<std::size_t>(length)));
}

attrclient::text FromWtf8(std::string_view wtf8) {
    attrclient::text out;
    // No byte yields more than one unit (four bytes make two), so this is enough for the whole
    // result.
    out.reserve(wtf8.size());
    std::size_t i = 0;
    while (i < wtf8.size()) {
        const char32_t c = Decode(wtf8, i, true);
        AppendUtf16(out, c == kInvalid ? 0xFFFD : c);
    }
    return out;
}

std::string Escaped(std::string_view wtf8, EscapeRole role) {
    std::string out;
    out.reserve(wtf8.size());
    std::size_t i = 0;
    while (i < wtf8.size()) {
        const std::size_t start = i;
        const char32_t c = Decode(wtf8, i, true);
        const bool first = start == 0;
        if (c == kInvalid) {
            AppendEscape(out, "\\x%02x", static_cast<unsigned char>(wtf8[start]));
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F || (role == EscapeRole::Name && (c == '=' || (first && c == '#'))) ||
                   (role == EscapeRole::Value && first && c == '@')) {
            // As a Name, #a=b is printed as \x23a\x3db; as Text it stays unchanged. These
            // characters are all below 0x80, so Unescaped accepts the \x form.
            AppendEscape(out, "\\x%02x", static_cast<unsigned>(c));
        } else if ((c >= 0x80 && c <= 0x9F) || IsSurrogate(c)) {
            AppendEscape(out, "\\u%04x", static_cast<unsigned>(c));
        } else {
            out.append(wtf8.substr(start, i - start));
        }
    }
    return out;
}

std::string EscapedPath(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        const char32_t c = Decode(bytes, i, false);
        if (c == kInvalid) {
            AppendEscape(out, "\\x%02x", static_cast<unsigned char>(bytes[start]));
        } else {
            // Each character is passed alone and so counts as the first; the default role has no
            // rule for leading characters.
            out += Escaped(bytes.substr(start, i - start));
        }
    }
    return out;
}

std::string Unescaped(std::string_view escaped, std::string_view what) {
    attrclient::text units;
    Unescape(escaped, what, false, TextSink{units, what});
    return ToWtf8(units);
}

std::string UnescapedPath(std::string_view escaped, std::string_view what) {
    std::string bytes;
    Unescape(escaped, what, true, PathSink{bytes, what});
    return bytes;
}

bool IsUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size())
        if (Decode(bytes, i, false) == kInvalid) return false;
    return true;
}

}  // namespace attrctl
