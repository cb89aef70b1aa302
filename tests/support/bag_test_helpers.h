// Helpers for name bag tests: names written as u"..." on every platform (the
// library's char16 is wchar_t on Windows), byte buffers, and a bag's snapshot.
#pragma once

#include "bag/name_bag.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace attrclient::testing {

using Bytes = std::vector<unsigned char>;

// Owns the units of a name and hands out a counted string pointing at them.
class TestName {
public:
    TestName(std::u16string_view text) : units_(text.begin(), text.end()) {}
    const CountedString* get() {
        const auto bytes = static_cast<std::uint16_t>(units_.size() * sizeof(char16));
        counted_ = {bytes, bytes, units_.data()};
        return &counted_;
    }
    operator const CountedString*() { return get(); }
    const char16* units() const { return units_.data(); }

private:
    std::vector<char16> units_;
    CountedString counted_{};
};

// The units of a text followed by a zero unit.
inline std::vector<char16> Units(std::u16string_view text) {
    std::vector<char16> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

// Everything that can be seen of a bag: its count, MaxItemSize and every entry
// with name, type, value and modified flag in order, which is what it
// serialises to. Serialize allocates nothing, so this works under a fault walk.
inline Bytes Snapshot(NameBag& bag) {
    Bytes bytes(bag.SerializedSize());
    if (bag.Serialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0) bytes.clear();
    return bytes;
}

// Little-endian pieces for writing wire-format buffers by hand.
inline void Put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
inline void Put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void Put64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// A header of magic, count, max item size and payload size.
inline Bytes Header(std::uint32_t count, std::uint32_t maxItemSize, std::uint32_t payloadSize) {
    Bytes out{0x6E, 0x62, 0x61, 0x67};
    Put32(out, count);
    Put32(out, maxItemSize);
    Put32(out, payloadSize);
    return out;
}
// A name length field and the name's UTF-16LE bytes.
inline void PutName(Bytes& out, std::u16string_view name) {
    Put16(out, static_cast<std::uint16_t>(name.size() * 2));
    for (char16_t unit : name) Put16(out, unit);
}

}  // namespace attrclient::testing
