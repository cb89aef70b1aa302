#include "runtime/counted_string.h"

#include <cstring>

namespace attrclient {

namespace {
// The largest even byte length a 16-bit length field can hold while leaving
// room for the terminator in the capacity.
constexpr std::size_t kMaxMeasuredBytes = 0xFFFC;
}  // namespace

std::size_t TextUnits(const char16* text) {
    if (text == nullptr) return 0;
    std::size_t units = 0;
    while (text[units] != 0) ++units;
    return units;
}

CountedString MakeCountedString(const char16* text) {
    CountedString result{0, 0, const_cast<char16*>(text)};
    if (text == nullptr) return result;
    // Stop counting once the text is known to be too long: a text without a
    // near terminator must not be walked to its end.
    std::size_t units = 0;
    while (text[units] != 0 && units * sizeof(char16) < kMaxMeasuredBytes) ++units;
    const std::size_t bytes = units * sizeof(char16);
    if (bytes >= kMaxMeasuredBytes) {
        result.Length = static_cast<std::uint16_t>(kMaxMeasuredBytes);
        result.MaximumLength = static_cast<std::uint16_t>(kMaxMeasuredBytes + sizeof(char16));
    } else {
        result.Length = static_cast<std::uint16_t>(bytes);
        result.MaximumLength = static_cast<std::uint16_t>(bytes + sizeof(char16));
    }
    return result;
}

bool CountedStringsEqual(const CountedString& a, const CountedString& b) {
    if (a.Length != b.Length) return false;
    // Whole units only, as the platform compares; an odd last byte is not part of a unit.
    const std::size_t bytes = (a.Length / sizeof(char16)) * sizeof(char16);
    if (bytes == 0) return true;
    return std::memcmp(a.Buffer, b.Buffer, bytes) == 0;
}

void CopyCountedString(CountedString& destination, const CountedString& source) {
    const std::uint16_t bytes = source.Length < destination.MaximumLength ? source.Length : destination.MaximumLength;
    if (bytes != 0) std::memmove(destination.Buffer, source.Buffer, bytes);
    destination.Length = bytes;
    // The terminator goes in only when a whole unit fits behind the text, so an
    // odd capacity is never overrun by one byte.
    if (static_cast<std::size_t>(bytes) + sizeof(char16) <= destination.MaximumLength) {
        const char16 zero = 0;
        std::memcpy(reinterpret_cast<unsigned char*>(destination.Buffer) + bytes, &zero, sizeof zero);
    }
}

}  // namespace attrclient
