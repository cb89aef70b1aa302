/*
 * Builds indented JSON in one string and turns texts into JSON string literals. Keys and values
 * first pass through BeforeValue, which uses the innermost entry of levels_ to decide on a comma
 * and a new line; Open adds an entry and Close removes it. Key sets afterKey_, so that the next
 * value stays on the key's line. Nesting is not checked: callers must match each Begin with its
 * End and follow each Key with one value.
 */
#include "json_writer.h"

#include "escaping.h"

#include <cstdio>

namespace attrctl {
namespace {

// The bytes of the (WTF-8) character at text[i]: 1 for ASCII and for a byte
// that begins no well-formed sequence.
std::size_t CharacterLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (lead >= 0xF5 || i + length > text.size()) return 1;
    // Only the continuation bits are tested. E0 80 80 therefore counts as three bytes, which
    // FromWtf8 finds malformed, and the group comes out as one U+FFFD.
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return length;
}

}  // namespace

std::string JsonQuoted(std::string_view text) {
    // Decoded as WTF-8: a surrogate without its pair, which a UTF-16 text of
    // the library may hold, becomes the \u escape that JSON has for it; a
    // byte that is no part of a character (a path) becomes U+FFFD.
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const attrclient::text units = FromWtf8(text.substr(start, CharacterLength(text, start)));
        i += CharacterLength(text, start);
        const char c = text[start];
        switch (c) {
            // These continue the while loop, not the switch; i has already moved past the
            // character.
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        const auto unit = static_cast<char16_t>(units.empty() ? 0xFFFD : units[0]);
        const bool control = unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit <= 0x9F);
        // A proper pair gives two units and is copied as its four bytes, although its first unit
        // is a surrogate.
        const bool lone = units.size() == 1 && unit >= 0xD800 && unit <= 0xDFFF;
        if (control || lone) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
            out += escaped;
        } else if (unit == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out + "\"";
}

void JsonWriter::NewLine() {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    if (!levels_.back().empty) out_ += ',';
    levels_.back().empty = false;
    NewLine();
}

// BeforeValue has to run before the push, since the comma and indentation belong to the enclosing
// level.
void JsonWriter::Open(char bracket) {
    BeforeValue();
    out_ += bracket;
    levels_.push_back(Level{});
}

// Needs an open level. The entry is removed before NewLine so that the bracket lines up with its
// opening line; an empty object stays {} on one line.
void JsonWriter::Close(char bracket) {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) NewLine();
    out_ += bracket;
}

JsonWriter& JsonWriter::BeginObject() {
    Open('{');
    return *this;
}
JsonWriter& JsonWriter::EndObject() {
    Close('}');
    return *this;
}
JsonWriter& JsonWriter::BeginArray() {
    Open('[');
    return *this;
}
JsonWriter& JsonWriter::EndArray() {
    Close(']');
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    out_ += JsonQuoted(name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    BeforeValue();
    out_ += JsonQuoted(text);
    return *this;
}

JsonWriter& JsonWriter::Number(std::uint64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

}  // namespace attrctl
