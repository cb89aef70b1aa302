#include "typed_value.h"

#include "escaping.h"
#include "failures.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace attrctl {
namespace {

struct Prefix {
    const char* name;
    ValueType type;
};
// Two spellings for each type, matched exactly and with case: "TEXT:a" has no type word and is
// taken whole as text.
constexpr Prefix kPrefixes[] = {
    {"text", ValueType::Text}, {"string", ValueType::Text}, {"u64", ValueType::U64},
    {"qword", ValueType::U64}, {"hex", ValueType::Binary},  {"binary", ValueType::Binary},
};

// Returns -1 for a character that is no hex digit. ParseNumber uses it for decimal as well and
// refuses digits of 10 and above by the base.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<unsigned char> ParseHex(std::string_view digits, const std::string& what) {
    // An even length is what keeps digits[i + 1] in range in the loop. Empty input passes and
    // gives no bytes.
    if (digits.size() % 2 != 0) throw UsageError{what + ": hex needs two digits per byte"};
    std::vector<unsigned char> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]);
        const int low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
            throw UsageError{what + ": \"" + Escaped(digits.substr(i, 2)) + "\" is not a hex byte"};
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

// The bytes of a file, or of the standard input for "-".
std::string ReadSource(const std::string& path, ValueSources& sources, const std::string& what) {
    std::FILE* stream = stdin;
    if (path == "-") {
        // A second read would find the stream at its end and quietly give an empty value, so it is
        // refused.
        if (sources.standardInputUsed) throw UsageError{what + ": the standard input (@-) can give one value only"};
        sources.standardInputUsed = true;
    } else {
        // Binary mode, or Windows would translate line ends and change the bytes.
        stream = std::fopen(path.c_str(), "rb");
        if (stream == nullptr)
            throw ToolFailure{what + ": cannot read " + EscapedPath(path) + ": " + std::strerror(errno)};
    }
    std::string bytes;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, got);
    const bool failed = std::ferror(stream) != 0;
    // Saved before fclose, which may change errno. The standard input is left open, as this
    // function did not open it.
    const int error = errno;
    if (stream != stdin) std::fclose(stream);
    if (failed) throw ToolFailure{what + ": cannot read " + EscapedPath(path) + ": " + std::strerror(error)};
    return bytes;
}

void ParseBody(TypedValue& value, std::string_view body, const std::string& what) {
    switch (value.type) {
        case ValueType::Text: value.text = Unescaped(body, what); break;
        case ValueType::U64: value.number = ParseNumber(body, what, UINT64_MAX); break;
        // Binary is the only type that gets here, since kPrefixes holds no Other.
        default: value.bytes = ParseHex(body, what); break;
    }
}

// TYPE:@PATH: a text is the file's UTF-8 as it is (no escapes), bytes are
// the file's bytes, a number is its text without the line end.
void ReadBody(TypedValue& value, const std::string& path, ValueSources& sources, const std::string& what) {
    std::string bytes = ReadSource(path, sources, what);
    switch (value.type) {
        case ValueType::Text:
            // File text does not go through Unescaped, so its encoding and zero characters are
            // checked here.
            if (!IsUtf8(bytes)) throw UsageError{what + ": " + EscapedPath(path) + " is not valid UTF-8"};
            if (bytes.find('\0') != std::string::npos)
                throw UsageError{what + ": " + EscapedPath(path) + " holds U+0000, which no text of the library can hold"};
            value.text = std::move(bytes);
            break;
        // "42" with a line end reads as 42; a space before or after the number is still refused by
        // ParseNumber.
        case ValueType::U64:
            while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
            value.number = ParseNumber(bytes, what, UINT64_MAX);
            break;
        default: value.bytes.assign(bytes.begin(), bytes.end()); break;
    }
}

// A word of letters and digits, beginning with a letter: what a mistyped
// type would be ("blob" of blob:00), not a text that happens to hold ":".
// One letter is a drive ("c:\\dir"), not a type.
bool LooksLikeTypeWord(std::string_view word) {
    if (word.size() < 2 || !std::isalpha(static_cast<unsigned char>(word[0]))) return false;
    for (const char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// The type word before the first ":", when it is one.
const Prefix* FindPrefix(std::string_view typed) {
    const std::size_t colon = typed.find(':');
    if (colon == std::string_view::npos) return nullptr;
    for (const Prefix& known : kPrefixes)
        if (typed.substr(0, colon) == known.name) return &known;
    return nullptr;
}

// The unescaped position of the first "=" that separates name and value: an
// escaped one (\x3d) belongs to the name.
std::size_t NameEnd(std::string_view argument) {
    for (std::size_t i = 0; i < argument.size(); ++i) {
        // Skips the character after a backslash along with it. In a\\=b the second backslash is
        // the one skipped, so the equals sign still separates.
        if (argument[i] == '\\') {
            ++i;
            continue;
        }
        if (argument[i] == '=') return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::uint64_t ParseNumber(std::string_view text, std::string_view what, std::uint64_t maximum) {
    // A bare "0x" is too short to count as hex; it is read as decimal and refused at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    const unsigned base = hex ? 16 : 10;
    bool valid = !digits.empty();
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigit(c);
        // Tests for overflow before multiplying. With maximum 255, "255" passes at its last digit
        // because 25 is not above (255 - 5) / 10 = 25, while "256" fails because 25 is above 249 /
        // 10 = 24. Comparing the digit with the maximum first keeps the subtraction from wrapping.
        if (digit < 0 || static_cast<unsigned>(digit) >= base || static_cast<std::uint64_t>(digit) > maximum ||
            value > (maximum - static_cast<std::uint64_t>(digit)) / base) {
            valid = false;
            break;
        }
        value = value * base + static_cast<unsigned>(digit);
    }
    if (!valid)
        throw UsageError{std::string(what) + ": \"" + Escaped(text) + "\" is not a number from 0 to " +
                         std::to_string(maximum)};
    return value;
}

namespace {

// Runs `parse`, whose messages are "CONTEXT: WHY", with an empty context, and
// puts the context in only when it fails: a dump of a tree parses thousands
// of values, and each context costs an escaping.
template <class Parse, class Context>
void InContext(Parse&& parse, Context&& context) {
    try {
        parse(std::string());
    } catch (UsageError& error) {
        error.message.insert(0, context());
        throw;
    } catch (ToolFailure& failure) {
        failure.message.insert(0, context());
        throw;
    }
}

}  // namespace

Assignment ParseAssignment(std::string_view argument, ValueSources& sources) {
    const std::size_t equals = NameEnd(argument);
    if (equals == std::string_view::npos || equals == 0)
        throw UsageError{"\"" + Escaped(argument) + "\" is not NAME=VALUE or NAME=TYPE:VALUE"};
    Assignment assignment;
    const std::string_view written = argument.substr(0, equals);
    InContext([&](const std::string& none) { assignment.name = Unescaped(written, none); },
              [&] { return "name \"" + Escaped(written) + "\""; });
    const auto what = [&] { return "value of \"" + Escaped(assignment.name, EscapeRole::Name) + "\""; };
    const std::string_view typed = argument.substr(equals + 1);
    const std::size_t colon = typed.find(':');
    const Prefix* found = FindPrefix(typed);
    // A word before ":" that is no type is a mistyped type far more often
    // than a text; "WORD://" is an address, text as it stands.
    if (found == nullptr && colon != std::string_view::npos && LooksLikeTypeWord(typed.substr(0, colon)) &&
        typed.substr(colon, 3) != "://")
        throw UsageError{what() + ": \"" + Escaped(typed.substr(0, colon)) +
                         ":\" is not a type (text:, u64:, hex: or their other names); write text:" +
                         std::string(typed) + " for the text"};
    if (found == nullptr) {
        // No type word: the whole of it is text.
        assignment.value.type = ValueType::Text;
        InContext([&](const std::string& none) { assignment.value.text = Unescaped(typed, none); }, what);
        CheckLimits(assignment);
        return assignment;
    }
    assignment.value.type = found->type;
    const std::string_view body = typed.substr(colon + 1);
    if (!body.empty() && body[0] == '@') {
        if (!sources.files)
            throw UsageError{what() + ": a value from a file (@PATH) is not taken here; write \\x40 for a leading @"};
        InContext(
            [&](const std::string& none) {
                ReadBody(assignment.value, UnescapedPath(body.substr(1), none), sources, none);
            },
            what);
    } else {
        InContext([&](const std::string& none) { ParseBody(assignment.value, body, none); }, what);
    }
    CheckLimits(assignment);
    return assignment;
}

namespace {

// Messages are made only when a limit is passed: a dump of a tree checks
// thousands of values.
std::string NameOf(const std::string& name) { return "name \"" + Escaped(name, EscapeRole::Name) + "\""; }

}  // namespace

void CheckName(const std::string& name) {
    const attrclient::text units = FromWtf8(name);
    if (units.empty()) throw UsageError{"an empty name"};
    if (units.size() > kMaxNameUnits)
        throw UsageError{NameOf(name) + ": over " + std::to_string(kMaxNameUnits) + " UTF-16 units (" +
                         std::to_string(units.size()) + ")"};
    if (units[0] == static_cast<attr_char16>('$'))
        throw UsageError{NameOf(name) + ": begins with \"$\", which the library keeps for itself"};
}

void CheckLimits(const Assignment& assignment) {
    CheckName(assignment.name);
    switch (assignment.value.type) {
        case ValueType::Text: {
            const std::size_t units = FromWtf8(assignment.value.text).size();
            if (units > kMaxTextUnits)
                throw UsageError{"value of " + NameOf(assignment.name) + ": text over 32,767 UTF-16 units (" +
                                 std::to_string(units) + ")"};
            break;
        }
        case ValueType::Binary:
            if (assignment.value.bytes.size() > kMaxBinaryBytes)
                throw UsageError{"value of " + NameOf(assignment.name) + ": bytes over 65,535 (" +
                                 std::to_string(assignment.value.bytes.size()) + ")"};
            break;
        default: break;
    }
}

bool ParseTypedLiteral(std::string_view typed, const std::string& what, TypedValue& value) {
    const Prefix* found = FindPrefix(typed);
    if (found == nullptr) return false;
    value.type = found->type;
    ParseBody(value, typed.substr(typed.find(':') + 1), what);
    return true;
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

// The prefixes are ones that ParseAssignment accepts, hence "hex:" where TypeName says "binary".
// The wording for other types is a notice, not a value to be read back.
std::string DisplayValue(const TypedValue& value) {
    switch (value.type) {
        case ValueType::Text: return "text:" + Escaped(value.text, EscapeRole::Value);
        case ValueType::U64: return "u64:" + std::to_string(value.number);
        case ValueType::Binary: return "hex:" + HexOf(value.bytes);
        default: return "(a dword or byte value: not readable through a value set)";
    }
}

}  // namespace attrctl
