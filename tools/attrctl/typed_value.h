// Attribute values as attrctl reads and writes them: one of the three types
// a value set carries, written on the command line as TYPE:VALUE.
//
//   text:hello   string:hello     UTF-8 text, stored as UTF-16
//   u64:42       qword:0x2a       unsigned 64-bit number, decimal or 0x hex
//   hex:00ff     binary:00ff      bytes, two hex digits each (empty allowed)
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
    std::string text;  // Text, as UTF-8
    std::uint64_t number = 0;
    std::vector<unsigned char> bytes;
};

struct Assignment {
    std::string name;
    TypedValue value;
};

// NAME=TYPE:VALUE; throws UsageError when it is not one.
Assignment ParseAssignment(std::string_view argument);

// A number of the command line: decimal, or hexadecimal after 0x; throws
// UsageError naming `what` when it is not one or exceeds `maximum`.
std::uint64_t ParseNumber(std::string_view text, std::string_view what, std::uint64_t maximum);

// "text", "u64", "binary" or "other": the names in JSON and in listings.
const char* TypeName(ValueType type);

// The value in the command line's syntax ("u64:42", "hex:00ff", "text:..."),
// for people: control characters in a text are shown as \xNN, so that a value
// can never steer the terminal.
std::string DisplayValue(const TypedValue& value);

// A text for the terminal: control characters shown as \xNN.
std::string Printable(std::string_view text);

std::string HexOf(const std::vector<unsigned char>& bytes);

}  // namespace attrctl
