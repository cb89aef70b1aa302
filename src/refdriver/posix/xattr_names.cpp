/*
 * Turns UTF-16 names into attribute names and value names back into UTF-16. Units become UTF-8,
 * with percent escapes for control characters, '%', '.' and lone surrogates. SetClient writes the
 * prefix, the client and a dot, and has to succeed before SetEscapedValue appends a value name
 * after that dot. UnescapeValueName accepts just the spelling the writer makes, so two different
 * texts cannot decode to the same name.
 */
#include "refdriver/posix/xattr_names.h"

#include <cstring>

namespace attrclient::refdriver::posix {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
// The dot is escaped because it ends the client part, and '%' because it begins an escape: '.'
// becomes %2E and a tab %09.
constexpr bool MustEscape(std::uint32_t c) { return c < 0x20 || c == '%' || c == '.' || c == 0x7F; }

// Appends to the caller's buffer from a given length. When a Put fails in the middle of a
// sequence, the bytes before it stay in the buffer, so length() is to be taken over only after
// every Put has succeeded.
class Writer {
public:
    Writer(char* out, std::size_t capacity, std::size_t length) : out_(out), capacity_(capacity), length_(length) {}
    bool Put(char c) {
        if (length_ >= capacity_) return false;
        out_[length_++] = c;
        return true;
    }
    bool PutHex(std::uint32_t value, int digits) {
        // Highest digit first: with two digits the shifts are 4 and 0, so 0x2E gives '2' and then
        // 'E'.
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            if (!Put(kHex[(value >> shift) & 0xF])) return false;
        return true;
    }
    bool PutCodePoint(std::uint32_t c) {
        if (c < 0x80) return Put(static_cast<char>(c));
        // For example 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
        if (c < 0x800) return Put(static_cast<char>(0xC0 | c >> 6)) && Put(static_cast<char>(0x80 | (c & 0x3F)));
        if (c < 0x10000)
            return Put(static_cast<char>(0xE0 | c >> 12)) && Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F))) &&
                   Put(static_cast<char>(0x80 | (c & 0x3F)));
        return Put(static_cast<char>(0xF0 | c >> 18)) && Put(static_cast<char>(0x80 | ((c >> 12) & 0x3F))) &&
               Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F))) && Put(static_cast<char>(0x80 | (c & 0x3F)));
    }
    std::size_t length() const { return length_; }

private:
    char* out_;
    std::size_t capacity_;
    std::size_t length_;
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not what the writer makes
}

bool ReadHex(const unsigned char* text, std::size_t length, std::size_t at, int digits, std::uint32_t* value) {
    // The subtraction would wrap if at were past length. Both callers have seen the bytes before
    // at, so it is at most equal.
    if (length - at < static_cast<std::size_t>(digits)) return false;
    *value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = HexValue(static_cast<char>(text[at + i]));
        if (digit < 0) return false;
        *value = *value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// One UTF-8 sequence in its shortest form, of a code point that is no surrogate.
bool ReadUtf8(const unsigned char* text, std::size_t length, std::size_t* at, std::uint32_t* c) {
    const unsigned char lead = text[*at];
    int extra = 0;
    std::uint32_t min = 0;
    // C0 and C1 could only begin overlong forms, and leads from F5 up lie beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, min = 0x80, *c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, min = 0x800, *c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, min = 0x10000, *c = lead & 0x07;
    } else {
        return false;
    }
    if (length - *at - 1 < static_cast<std::size_t>(extra)) return false;
    for (int i = 1; i <= extra; ++i) {
        const unsigned char next = text[*at + i];
        if ((next & 0xC0) != 0x80) return false;
        *c = *c << 6 | (next & 0x3F);
    }
    // E0 80 AF passes the tests above but gives 0x2F, below the minimum of 0x800, and is refused
    // here.
    if (*c < min || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return false;
    *at += 1 + extra;
    return true;
}

// The plain units are exactly those the escaping rules write as themselves.
constexpr bool PlainUnitsAreThoseNotEscaped() {
    // EscapeUnits relies on IsPlainUnit alone for its quick walk; if the two rules differed, it
    // could write a name that UnescapeValueName refuses.
    for (std::uint32_t c = 0; c < 0x100; ++c)
        if (IsPlainUnit(c) != (c >= 0x20 && c < 0x7F && !MustEscape(c))) return false;
    return true;
}
static_assert(PlainUnitsAreThoseNotEscaped());

// Every unit by the escaping rules.
[[gnu::noinline]] bool EscapeEveryUnit(Units units, char* out, std::size_t capacity, std::size_t* length) {
    Writer writer(out, capacity, *length);
    for (std::uint32_t i = 0; i < units.count; ++i) {
        const std::uint32_t u = units.data[i];
        bool ok;
        if (u >= 0x20 && u < 0x7F && !MustEscape(u)) {
            ok = writer.Put(static_cast<char>(u));
        } else if (IsHighSurrogate(u) && i + 1 < units.count && IsLowSurrogate(units.data[i + 1])) {
            // The ++i also consumes the low half. D83D DE00 gives 0x10000 + 0xF400 + 0x200, which
            // is 0x1F600.
            ok = writer.PutCodePoint(0x10000 + ((u - 0xD800) << 10) + (units.data[++i] - 0xDC00));
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            // UTF-8 has no form for a lone surrogate, so its hex digits keep the name reversible:
            // D800 becomes %uD800.
            ok = writer.Put('%') && writer.Put('u') && writer.PutHex(u, 4);
        } else if (MustEscape(u)) {
            ok = writer.Put('%') && writer.PutHex(u, 2);
        } else {
            ok = writer.PutCodePoint(u);
        }
        if (!ok) return false;
    }
    *length = writer.length();
    return true;
}

}  // namespace

// *length is where to append and, on success, the new end. On failure it is unchanged, though
// bytes after it may have been overwritten.
bool EscapeUnits(Units units, char* out, std::size_t capacity, std::size_t* length) {
    // The usual name, printable ASCII that needs no escape, checked and
    // copied in one walk; any other goes the whole way from its start.
    if (*length <= capacity && units.count <= capacity - *length) {
        char* const at = out + *length;
        std::uint32_t i = 0;
        for (; i < units.count; ++i) {
            const std::uint32_t u = units.data[i];
            if (!IsPlainUnit(u)) break;
            at[i] = static_cast<char>(u);
        }
        if (i == units.count) {
            *length += i;
            return true;
        }
    }
    // A name with more units than there are free bytes also comes here and fails, since no unit
    // takes less than one byte.
    return EscapeEveryUnit(units, out, capacity, length);
}

// On failure *count is untouched but units may be partly written. Empty text succeeds with a count
// of 0.
bool UnescapeValueName(const char* text, std::size_t length, char16 (&units)[kMaxValueNameUnits],
                       std::uint32_t* count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::uint32_t n = 0;
    auto put = [&](std::uint32_t unit) {
        if (n == kMaxValueNameUnits) return false;
        units[n++] = static_cast<char16>(unit);
        return true;
    };
    for (std::size_t at = 0; at < length;) {
        const unsigned char c = bytes[at];
        std::uint32_t value = 0;
        if (c == '%') {
            if (at + 1 < length && bytes[at + 1] == 'u') {
                // 'u' is no hex digit, so this form cannot be confused with the two-digit one. It
                // is for surrogates only: %u0041 is refused, because the writer puts 'A' as
                // itself.
                if (!ReadHex(bytes, length, at + 2, 4, &value) || !(IsHighSurrogate(value) || IsLowSurrogate(value)))
                    return false;
                at += 6;
            } else {
                // Likewise %2E is taken, but %41 is refused.
                if (!ReadHex(bytes, length, at + 1, 2, &value) || !MustEscape(value)) return false;
                at += 3;
            }
            // A lone surrogate written as an escape must not turn into a pair.
            if (IsLowSurrogate(value) && n > 0 && IsHighSurrogate(units[n - 1])) return false;
            if (!put(value)) return false;
        } else if (c < 0x80) {
            if (MustEscape(c)) return false;
            if (!put(c)) return false;
            ++at;
        } else {
            if (!ReadUtf8(bytes, length, &at, &value)) return false;
            if (value >= 0x10000) {
                // Splits the code point again: 0x1F600 less 0x10000 is 0xF600, whose upper ten
                // bits give D83D and lower ten DE00.
                if (!put(0xD800 + ((value - 0x10000) >> 10)) || !put(0xDC00 + ((value - 0x10000) & 0x3FF)))
                    return false;
            } else if (!put(value)) {
                return false;
            }
        }
    }
    *count = n;
    return true;
}

bool AttributeName::SetClient(Units client) {
    std::size_t length = sizeof kValuePrefix - 1;
    std::memcpy(text_, kValuePrefix, length);
    // The strict comparison leaves a byte for the dot. The terminator may then fall at index
    // kMaxAttributeName, so text_ needs one byte more than that.
    clientFits_ = EscapeUnits(client, text_, kMaxAttributeName, &length) && length < kMaxAttributeName;
    if (!clientFits_) return false;
    text_[length++] = '.';
    clientEnd_ = length;
    text_[length] = 0;
    return true;
}

bool AttributeName::SetEscapedValue(Units name) {
    if (!clientFits_) return false;
    // Starting from clientEnd_ lets one client serve many value names, each replacing the last.
    // After a failure text_ may hold part of a name, so it must be set again before use.
    std::size_t length = clientEnd_;
    if (!EscapeUnits(name, text_, kMaxAttributeName, &length)) return false;
    text_[length] = 0;
    return true;
}

}  // namespace attrclient::refdriver::posix
