// Names of the extended attributes that hold values:
//
//   user.attrclient.<client name>.<value name>
//
// Both names are UTF-16 of any content, written as UTF-8 with these escapes,
// so that the name is readable in the usual tools and ties back to exactly one
// pair: "%" followed by two upper-case hex digits for U+0000 to U+001F, "%",
// "." and U+007F; "%u" followed by four upper-case hex digits for a surrogate
// that is not part of a pair. The client name never holds a bare ".", so the
// first "." after the prefix ends it. Names longer than the system's limit of
// 255 bytes cannot be attributes; their values go to the database.
//
// The first layout kept a marker, user.attrclient.db, on files; it has no
// second ".", so no value is named so. It is never written, and read only
// while the database holds rows of that layout.
#pragma once

#include "refdriver/units.h"

#include <cstddef>
#include <cstdint>

namespace attrclient::refdriver::posix {

inline constexpr char kValuePrefix[] = "user.attrclient.";
inline constexpr char kMarkerName[] = "user.attrclient.db";
inline constexpr std::size_t kMaxAttributeName = 255;

// Whether a unit stands for itself in an attribute name: printable ASCII
// other than "%" and ".". Looked up in a table of bytes: one load and one
// branch per unit of a name.
struct PlainUnitTable {
    bool plain[128];
};
constexpr PlainUnitTable MakePlainUnitTable() {
    PlainUnitTable table{};
    for (std::uint32_t unit = 0x20; unit < 0x7F; ++unit) table.plain[unit] = unit != '%' && unit != '.';
    return table;
}
inline constexpr PlainUnitTable kPlainUnits = MakePlainUnitTable();
constexpr bool IsPlainUnit(std::uint32_t unit) { return unit < 128 && kPlainUnits.plain[unit]; }

// The attribute name of one value, built as the client and then each value
// name is set.
class AttributeName {
public:
    // False when even the client's part is too long for an attribute name.
    bool SetClient(Units client);
    // False when the whole name would be too long. Inline for the usual
    // name, which needs no escape.
    bool SetValue(Units name) {
        if (!clientFits_) return false;
        if (name.count <= kMaxAttributeName - clientEnd_) {
            char* const at = text_ + clientEnd_;
            std::uint32_t i = 0;
            for (; i < name.count && IsPlainUnit(name.data[i]); ++i) at[i] = static_cast<char>(name.data[i]);
            if (i == name.count) {
                at[i] = 0;
                return true;
            }
        }
        return SetEscapedValue(name);
    }

    AttributeName() { text_[0] = 0; }

    const char* c_str() const { return text_; }
    // What the last SetClient answered.
    bool clientFits() const { return clientFits_; }
    // The prefix and the client's part, up to and with the "." that ends it.
    const char* clientPart() const { return text_; }
    std::size_t clientPartLength() const { return clientEnd_; }

private:
    bool SetEscapedValue(Units name);

    // Written by SetClient; read only after it.
    char text_[kMaxAttributeName + 1];
    std::size_t clientEnd_ = 0;
    bool clientFits_ = false;
};

// Writes the escaped form of `units` at out[*length...], within `capacity`
// bytes; false when it does not fit.
bool EscapeUnits(Units units, char* out, std::size_t capacity, std::size_t* length);

// Reads back a value name's escaped form; false for anything EscapeUnits could
// not have written or a name of more than 12 units.
bool UnescapeValueName(const char* text, std::size_t length, char16 (&units)[kMaxValueNameUnits],
                       std::uint32_t* count);

}  // namespace attrclient::refdriver::posix
