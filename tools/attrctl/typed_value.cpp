#include "typed_value.h"

#include "failures.h"

#include <attrclient/attrclient.hpp>

#include <cstdio>

namespace attrctl {
namespace {

struct Prefix {
    const char* name;
    ValueType type;
};
constexpr Prefix kPrefixes[] = {
    {"text", ValueType::Text}, {"string", ValueType::Text}, {"u64", ValueType::U64},
    {"qword", ValueType::U64}, {"hex", ValueType::Binary},  {"binary", ValueType::Binary},
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<unsigned char> ParseHex(std::string_view digits, std::string_view name) {
    if (digits.size() % 2 != 0)
        throw UsageError{"value of \"" + std::string(name) + "\": hex needs two digits per byte"};
    std::vector<unsigned char> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]);
        const int low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
            throw UsageError{"value of \"" + std::string(name) + "\": \"" + std::string(digits.substr(i, 2)) +
                             "\" is not a hex byte"};
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

// Text that does not survive the trip to UTF-16 and back is not UTF-8; it
// would be stored with replacement characters, so it is refused instead.
bool IsUtf8(std::string_view text) { return attrclient::to_utf8(attrclient::to_utf16(text)) == text; }

}  // namespace

std::uint64_t ParseNumber(std::string_view text, std::string_view what, std::uint64_t maximum) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    const unsigned base = hex ? 16 : 10;
    bool valid = !digits.empty();
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base || static_cast<std::uint64_t>(digit) > maximum ||
            value > (maximum - static_cast<std::uint64_t>(digit)) / base) {
            valid = false;
            break;
        }
        value = value * base + static_cast<unsigned>(digit);
    }
    if (!valid)
        throw UsageError{std::string(what) + ": \"" + std::string(text) + "\" is not a number from 0 to " +
                         std::to_string(maximum)};
    return value;
}

Assignment ParseAssignment(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos || equals == 0)
        throw UsageError{"\"" + std::string(argument) + "\" is not NAME=TYPE:VALUE"};
    Assignment assignment;
    assignment.name = std::string(argument.substr(0, equals));
    const std::string_view typed = argument.substr(equals + 1);
    const std::size_t colon = typed.find(':');
    const std::string_view prefix = typed.substr(0, colon);
    const Prefix* found = nullptr;
    for (const Prefix& known : kPrefixes)
        if (colon != std::string_view::npos && prefix == known.name) found = &known;
    if (found == nullptr)
        throw UsageError{"value of \"" + assignment.name +
                         "\" needs a type: text:VALUE, u64:NUMBER or hex:BYTES (also string:, qword:, binary:)"};
    const std::string_view body = typed.substr(colon + 1);
    assignment.value.type = found->type;
    switch (found->type) {
        case ValueType::Text:
            if (!IsUtf8(body)) throw UsageError{"value of \"" + assignment.name + "\" is not valid UTF-8"};
            assignment.value.text = std::string(body);
            break;
        case ValueType::U64:
            assignment.value.number = ParseNumber(body, "value of \"" + assignment.name + "\"", UINT64_MAX);
            break;
        default: assignment.value.bytes = ParseHex(body, assignment.name); break;
    }
    return assignment;
}

const char* TypeName(ValueType type) {
    switch (type) {
        case ValueType::Text: return "text";
        case ValueType::U64: return "u64";
        case ValueType::Binary: return "binary";
        default: return "other";
    }
}

std::string HexOf(const std::vector<unsigned char>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string DisplayValue(const TypedValue& value) {
    switch (value.type) {
        case ValueType::Text: return "text:" + Printable(value.text);
        case ValueType::U64: return "u64:" + std::to_string(value.number);
        case ValueType::Binary: return "hex:" + HexOf(value.bytes);
        default: return "(a dword or byte value: not readable through a value set)";
    }
}

}  // namespace attrctl
