#include "where_expression.h"

#include "escaping.h"
#include "failures.h"

#include <algorithm>
#include <compare>
#include <cstring>

namespace attrctl {
namespace {

using Kind = WhereExpression::Kind;

// The characters that end a bare word: spaces, parentheses, operators, quotes.
bool EndsWord(char c) { return std::strchr(" \t\n\r()=!<>~\"", c) != nullptr; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters (not bytes) before `offset`, from 1: what a terminal shows.
std::size_t ColumnOf(std::string_view text, std::size_t offset) {
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    return column;
}

std::u32string CodePoints(std::string_view wtf8) {
    const attrclient::text units = FromWtf8(wtf8);
    std::u32string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size();) out += NextCodePoint(units, &i);
    return out;
}

enum class TokenKind { End, Open, Close, Operator, Word, Quoted };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text;  // as written; a quoted text without its quotes
    std::size_t offset = 0;
};

// The end of a [...] set that starts at `at` (just past "["), or npos.
std::size_t SetEnd(const std::u32string& pattern, std::size_t at) {
    if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
    if (at < pattern.size() && pattern[at] == ']') ++at;  // a leading "]" is one of the set
    while (at < pattern.size() && pattern[at] != ']') ++at;
    return at < pattern.size() ? at : std::u32string::npos;
}

// Whether `c` is in the set pattern[start, end) (the part between the brackets).
bool InSet(const std::u32string& pattern, std::size_t start, std::size_t end, char32_t c) {
    bool negated = false;
    if (pattern[start] == '!' || pattern[start] == '^') {
        negated = true;
        ++start;
    }
    bool found = false;
    for (std::size_t i = start; i < end; ++i) {
        if (i + 2 < end && pattern[i + 1] == '-') {
            if (pattern[i] <= c && c <= pattern[i + 2]) found = true;
            i += 2;
        } else if (pattern[i] == c) {
            found = true;
        }
    }
    return found != negated;
}

// One code point of WTF-8 at text[at], advancing `at` past it. The texts
// here come from ToWtf8 or Unescaped, so they are well formed.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
    const unsigned char lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t c = lead & (0x3F >> extra);
    for (int i = 0; i < extra && at < text.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    return c;
}

// Glob matching with one point to go back to: the last "*" seen, which
// takes one more character each time the rest fails to match. The text is
// decoded as it is walked, so a match takes no memory.
bool GlobMatches(const std::u32string& pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starP = std::u32string::npos;
    std::size_t starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
            continue;
        }
        std::size_t next = t;
        const char32_t c = NextCodePoint(text, next);
        if (p < pattern.size()) {
            if (pattern[p] == '?') {
                ++p;
                t = next;
                continue;
            }
            if (pattern[p] == '[') {
                const std::size_t end = SetEnd(pattern, p + 1);
                if (InSet(pattern, p + 1, end, c)) {
                    p = end + 1;
                    t = next;
                    continue;
                }
            } else if (pattern[p] == c) {
                ++p;
                t = next;
                continue;
            }
        }
        if (starP == std::u32string::npos) return false;
        p = starP + 1;
        NextCodePoint(text, starT);
        t = starT;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

int CompareBytes(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    const auto order = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// -1, 0 or 1; both of one type. WTF-8 in byte order is code point order.
int Compare(const TypedValue& value, const TypedValue& literal) {
    switch (value.type) {
        case ValueType::U64: return value.number < literal.number ? -1 : value.number > literal.number ? 1 : 0;
        case ValueType::Text: {
            const int c = value.text.compare(literal.text);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        default: return CompareBytes(value.bytes, literal.bytes);
    }
}

}  // namespace

class WhereParser {
public:
    explicit WhereParser(std::string_view text) : text_(text) { Advance(); }

    WhereExpression Run() {
        expression_.root_ = ParseOr();
        if (token_.kind != TokenKind::End) {
            if (token_.kind == TokenKind::Close) Fail(token_, "a \")\" without its \"(\"");
            Fail(token_, "expected \"and\", \"or\" or the end, not " + Shown(token_));
        }
        return std::move(expression_);
    }

private:
    [[noreturn]] void Fail(const Token& at, const std::string& message) const {
        throw WhereSyntaxError{ColumnOf(text_, at.offset), message};
    }
    [[noreturn]] void Fail(std::size_t offset, const std::string& message) const {
        throw WhereSyntaxError{ColumnOf(text_, offset), message};
    }

    static std::string Shown(const Token& token) {
        switch (token.kind) {
            case TokenKind::End: return "the end";
            case TokenKind::Quoted: return "a quoted text";
            default: {
                // Appended piece by piece: "literal" + std::string trips a
                // false -Wrestrict of GCC 12.
                std::string shown = "\"";
                shown += Escaped(token.text);
                shown += '"';
                return shown;
            }
        }
    }

    bool IsKeyword(std::string_view word) const {
        return token_.kind == TokenKind::Word && token_.text == word;
    }

    void Advance() {
        std::size_t i = position_;
        while (i < text_.size() && IsSpace(text_[i])) ++i;
        token_ = Token{TokenKind::End, {}, i};
        if (i >= text_.size()) {
            position_ = i;
            return;
        }
        const char c = text_[i];
        if (c == '(' || c == ')') {
            token_ = Token{c == '(' ? TokenKind::Open : TokenKind::Close, text_.substr(i, 1), i};
            position_ = i + 1;
        } else if (c == '"') {
            std::size_t end = i + 1;
            while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' && end + 1 < text_.size() ? 2 : 1;
            if (end >= text_.size()) Fail(i, "a quoted text without its closing quote");
            token_ = Token{TokenKind::Quoted, text_.substr(i + 1, end - i - 1), i};
            position_ = end + 1;
        } else if (c == '=' || c == '~') {
            token_ = Token{TokenKind::Operator, text_.substr(i, 1), i};
            position_ = i + 1;
        } else if (c == '!' || c == '<' || c == '>') {
            const bool withEquals = i + 1 < text_.size() && text_[i + 1] == '=';
            if (c == '!' && !withEquals) Fail(i, "\"!\" alone is no operator (write \"not\", or \"!=\")");
            token_ = Token{TokenKind::Operator, text_.substr(i, withEquals ? 2 : 1), i};
            position_ = i + (withEquals ? 2 : 1);
        } else {
            std::size_t end = i;
            while (end < text_.size() && !EndsWord(text_[end]))
                end += text_[end] == '\\' && end + 1 < text_.size() ? 2 : 1;
            token_ = Token{TokenKind::Word, text_.substr(i, end - i), i};
            position_ = end;
        }
    }

    std::size_t Add(WhereExpression::Node node) {
        expression_.nodes_.push_back(std::move(node));
        return expression_.nodes_.size() - 1;
    }

    std::size_t ParseOr() {
        std::size_t left = ParseAnd();
        while (IsKeyword("or")) {
            Advance();
            const std::size_t right = ParseAnd();
            left = Add({Kind::Or, 0, left, right, {}, {}});
        }
        return left;
    }

    std::size_t ParseAnd() {
        std::size_t left = ParseNot();
        while (IsKeyword("and")) {
            Advance();
            const std::size_t right = ParseNot();
            left = Add({Kind::And, 0, left, right, {}, {}});
        }
        return left;
    }

    std::size_t ParseNot() {
        if (!IsKeyword("not")) return ParsePrimary();
        Advance();
        const std::size_t operand = ParseNot();
        return Add({Kind::Not, 0, operand, 0, {}, {}});
    }

    std::size_t ParsePrimary() {
        if (token_.kind == TokenKind::Open) {
            const Token open = token_;
            Advance();
            const std::size_t inner = ParseOr();
            if (token_.kind != TokenKind::Close) {
                if (token_.kind == TokenKind::End) Fail(open, "a \"(\" without its \")\"");
                Fail(token_, "expected \")\", \"and\" or \"or\", not " + Shown(token_));
            }
            Advance();
            return inner;
        }
        if (token_.kind != TokenKind::Word || IsKeyword("and") || IsKeyword("or"))
            Fail(token_, "expected a value name, \"not\" or \"(\", not " + Shown(token_));
        const std::size_t name = NameIndex(token_);
        Advance();
        if (token_.kind != TokenKind::Operator) return Add({Kind::Has, name, 0, 0, {}, {}});
        const Token op = token_;
        Advance();
        if (token_.kind != TokenKind::Word && token_.kind != TokenKind::Quoted)
            Fail(token_, "expected a literal after \"" + std::string(op.text) + "\", not " + Shown(token_));
        const Token literalToken = token_;
        TypedValue literal = Literal(literalToken);
        Advance();
        if (op.text == "~") {
            if (literal.type != ValueType::Text)
                Fail(literalToken, "\"~\" takes a text pattern (in quotes, or text:WORD)");
            WhereExpression::Node node{Kind::Glob, name, 0, 0, {}, CodePoints(literal.text)};
            for (std::size_t i = 0; i < node.pattern.size(); ++i)
                if (node.pattern[i] == '[') {
                    const std::size_t end = SetEnd(node.pattern, i + 1);
                    if (end == std::u32string::npos) Fail(literalToken, "the pattern has a \"[\" without its \"]\"");
                    i = end;
                }
            return Add(std::move(node));
        }
        constexpr struct {
            std::string_view text;
            Kind kind;
        } kOperators[] = {{"=", Kind::Equal},      {"!=", Kind::NotEqual},     {"<", Kind::Less},
                          {"<=", Kind::LessEqual}, {">", Kind::Greater}, {">=", Kind::GreaterEqual}};
        Kind kind = Kind::Equal;
        for (const auto& known : kOperators)
            if (op.text == known.text) kind = known.kind;
        return Add({kind, name, 0, 0, std::move(literal), {}});
    }

    std::size_t NameIndex(const Token& token) {
        std::string name;
        try {
            name = CheckedValueName(token.text, "the name");
        } catch (const UsageError& error) {
            Fail(token, error.message);
        }
        std::vector<std::string>& names = expression_.names_;
        const auto found = std::find(names.begin(), names.end(), name);
        if (found != names.end()) return static_cast<std::size_t>(found - names.begin());
        names.push_back(std::move(name));
        return names.size() - 1;
    }

    TypedValue Literal(const Token& token) const {
        TypedValue value;
        try {
            if (token.kind == TokenKind::Quoted) {
                value.type = ValueType::Text;
                value.text = Unescaped(token.text, "the text \"" + std::string(token.text) + "\"");
                return value;
            }
            const std::string what = "the literal " + Escaped(token.text);
            if (ParseTypedLiteral(token.text, what, value)) return value;
            if (!token.text.empty() && token.text[0] >= '0' && token.text[0] <= '9') {
                value.type = ValueType::U64;
                value.number = ParseNumber(token.text, what, UINT64_MAX);
                return value;
            }
        } catch (const UsageError& error) {
            Fail(token, error.message);
        }
        Fail(token, "\"" + Escaped(token.text) +
                        "\" is no literal: a number, a text in quotes, or TYPE:VALUE (text:, u64:, hex:)");
    }

    std::string_view text_;
    std::size_t position_ = 0;
    Token token_;
    WhereExpression expression_;
};

std::string CheckedValueName(std::string_view written, std::string_view what) {
    std::string name = Unescaped(written, what);
    const std::size_t units = FromWtf8(name).size();
    if (units < 1 || units > 12 || name[0] == '$')
        throw UsageError{std::string(what) + ": \"" + Escaped(name, EscapeRole::Name) +
                         "\" is no value name (1 to 12 UTF-16 units, not beginning with \"$\")"};
    return name;
}

WhereExpression WhereExpression::Parse(std::string_view text) { return WhereParser(text).Run(); }

bool WhereExpression::Matches(const std::vector<std::optional<TypedValue>>& values) const {
    return Evaluate(root_, values);
}

bool WhereExpression::Evaluate(std::size_t index, const std::vector<std::optional<TypedValue>>& values) const {
    const Node& node = nodes_[index];
    switch (node.kind) {
        case Kind::Not: return !Evaluate(node.left, values);
        case Kind::And: return Evaluate(node.left, values) && Evaluate(node.right, values);
        case Kind::Or: return Evaluate(node.left, values) || Evaluate(node.right, values);
        case Kind::Has: return values[node.name].has_value();
        default: break;
    }
    const std::optional<TypedValue>& value = values[node.name];
    if (node.kind == Kind::Glob)
        return value && value->type == ValueType::Text && GlobMatches(node.pattern, value->text);
    if (!value || value->type != node.literal.type) return false;
    const int order = Compare(*value, node.literal);
    switch (node.kind) {
        case Kind::Equal: return order == 0;
        case Kind::NotEqual: return order != 0;
        case Kind::Less: return order < 0;
        case Kind::LessEqual: return order <= 0;
        case Kind::Greater: return order > 0;
        default: return order >= 0;
    }
}

std::string DescribeWhereError(std::string_view text, const WhereSyntaxError& error) {
    return "--where: " + error.message + " (at character " + std::to_string(error.column) + ")\n  " +
           Escaped(text) + "\n  " + std::string(error.column - 1, ' ') + "^";
}

}  // namespace attrctl
