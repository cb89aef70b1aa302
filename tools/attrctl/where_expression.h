// The condition of `attrctl find --where EXPR` on the values of one file:
//
//   NAME                 the file holds a value of that name (of any type)
//   NAME OP LITERAL      OP one of = != < <= > >=: the value is of the
//                        literal's type and compares so; u64 by number, text
//                        by code points, binary by bytes
//   NAME ~ PATTERN       a text value matching the pattern: * any run of
//                        characters, ? one, [abc] [a-z] [!abc] one of a set
//   not X, X and Y, X or Y, ( X )   not binds tighter than and, and than or
//
// Literals: 40 and 0x28 are u64, "..." is text with attrctl's escapes
// (escaping.h; \x22 for a quote), and TYPE:VALUE is as `set` takes it
// (hex:00ff, u64:40, text:word). A value absent, or of another type than the
// literal, fails every comparison, != included. Names are written as `set`
// takes them; and, or and not are words of the grammar (\x61nd names "and").
#pragma once

#include "typed_value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace attrctl {

// Where and why an expression is malformed; `column` counts characters from 1.
struct WhereSyntaxError {
    std::size_t column;
    std::string message;
};

class WhereExpression {
public:
    // Throws WhereSyntaxError.
    static WhereExpression Parse(std::string_view text);

    // Every name the expression reads, each once, in the order of first use.
    const std::vector<std::string>& names() const { return names_; }

    // `values[i]` is the value of names()[i], nullopt where the file holds none.
    bool Matches(const std::vector<std::optional<TypedValue>>& values) const;

    enum class Kind : std::uint8_t { Has, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Glob, Not, And, Or };
    struct Node {
        Kind kind;
        std::size_t name = 0;         // index into names(): Has, comparisons, Glob
        std::size_t left = 0;         // Not, And, Or: index into the nodes
        std::size_t right = 0;        // And, Or
        TypedValue literal;           // comparisons
        std::u32string pattern;       // Glob, as code points
    };

private:
    friend class WhereParser;
    bool Evaluate(std::size_t node, const std::vector<std::optional<TypedValue>>& values) const;

    std::vector<std::string> names_;
    std::vector<Node> nodes_;
    std::size_t root_ = 0;
};

// A value name as written on the command line (escapes.h), checked as `set`
// checks it: 1 to 12 UTF-16 units, not beginning with "$". Throws UsageError
// naming `what`.
std::string CheckedValueName(std::string_view written, std::string_view what);

// A syntax error as the command line reports it: the message, then the
// expression with a caret under the place.
std::string DescribeWhereError(std::string_view text, const WhereSyntaxError& error);

}  // namespace attrctl
