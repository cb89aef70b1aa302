// A small writer of indented JSON: values in the order they are given, commas
// and indentation handled here. Texts must be UTF-8; they are escaped as JSON
// needs, non-ASCII characters left as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace attrctl {

class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The name of the next member of the object being written.
    JsonWriter& Key(std::string_view name);
    JsonWriter& String(std::string_view text);
    JsonWriter& Number(std::uint64_t value);
    JsonWriter& Bool(bool value);

    // Key and value in one.
    template <class T>
    JsonWriter& Member(std::string_view name, const T& value) {
        Key(name);
        return Value(value);
    }

    // The document, with a final newline once everything is closed.
    std::string Finish() const { return out_ + "\n"; }

private:
    JsonWriter& Value(std::string_view text) { return String(text); }
    JsonWriter& Value(const std::string& text) { return String(text); }
    JsonWriter& Value(const char* text) { return String(text); }
    JsonWriter& Value(std::uint64_t value) { return Number(value); }
    JsonWriter& Value(std::uint32_t value) { return Number(value); }
    JsonWriter& Value(bool value) { return Bool(value); }

    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);
    void NewLine();

    struct Level {
        bool empty = true;
    };
    std::string out_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

// The JSON string literal of a UTF-8 text, quotes included.
std::string JsonQuoted(std::string_view text);

}  // namespace attrctl
