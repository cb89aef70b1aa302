// Attribute values as attrctl reads and writes them: one of the three types
// a value set carries, written on the command line as NAME=TYPE:VALUE, or
// NAME=VALUE for text.
//
//   text:hello   string:hello     text, stored as UTF-16 (escapes: escaping.h)
//   u64:42       qword:0x2a       unsigned 64-bit number, decimal or 0x hex
//   hex:00ff     binary:00ff      bytes, two hex digits each (empty allowed)
//   TYPE:@PATH   TYPE:@-          the value from a file or the standard input
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace attrctl {

enum class ValueType {
    Text,
    U64,
    Binary,
    Other,  // a value of a type that the value set does not read (dword, byte)
};

struct TypedValue {
    ValueType type = ValueType::Text;
    std::string text;  // Text, as WTF-8 (escaping.h)
    std::uint64_t number = 0;
    std::vector<unsigned char> bytes;
};

struct Assignment {
    std::string name;  // WTF-8
    TypedValue value;
};

// Where TYPE:@PATH may take a value from. A dump names no files: restore
// takes its values as they are written.
struct ValueSources {
    bool files = true;
    bool standardInputUsed = false;  // @- may be read once per command
};

// What the library takes: names of 1 to 12 UTF-16 units not beginning with
// "$", values of at most 65,535 bytes (a text's UTF-16 and its terminator).
inline constexpr std::size_t kMaxNameUnits = 12;
inline constexpr std::size_t kMaxTextUnits = 32767;
inline constexpr std::size_t kMaxBinaryBytes = 65535;

// NAME=TYPE:VALUE or NAME=VALUE; throws UsageError when it is not one (a
// word before ":" that is no type is refused: text:WORD:... is the text), is
// over the limits, and ToolFailure when a file of @PATH cannot be read.
Assignment ParseAssignment(std::string_view argument, ValueSources& sources);

// Each throws UsageError, the limit in words, when the library would refuse
// the name, or the name or the value.
void CheckName(const std::string& name);
void CheckLimits(const Assignment& assignment);

// TYPE:VALUE with one of the type words above, VALUE as NAME=TYPE:VALUE
// takes it (no @PATH); false, and `value` untouched, when `typed` begins with
// no type word. Throws UsageError naming `what` for a malformed VALUE.
bool ParseTypedLiteral(std::string_view typed, const std::string& what, TypedValue& value);

// A number of the command line: decimal, or hexadecimal after 0x; throws
// UsageError naming `what` when it is not one or exceeds `maximum`.
std::uint64_t ParseNumber(std::string_view text, std::string_view what, std::uint64_t maximum);

// "text", "u64", "binary" or "other": the names in JSON and in listings.
const char* TypeName(ValueType type);

// The value in the command line's syntax ("u64:42", "hex:00ff", "text:..."),
// escaped, so that `set` takes it back and a value never steers the terminal.
std::string DisplayValue(const TypedValue& value);

std::string HexOf(const std::vector<unsigned char>& bytes);

}  // namespace attrctl
