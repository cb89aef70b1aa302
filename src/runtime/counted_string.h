// Counted UTF-16 strings in the platform's UNICODE_STRING layout, and the
// helpers that measure, compare and copy them the way the platform does.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace attrclient {

using char16 = platform::char16;

struct CountedString {
    std::uint16_t Length;         // bytes, no terminator counted
    std::uint16_t MaximumLength;  // bytes of the buffer
    char16* Buffer;
};

static_assert(sizeof(CountedString) == 16);

// RtlInitUnicodeString: points at a zero-terminated text. A text too long for
// the 16-bit byte length is measured at the largest even length (0xFFFC), so
// an overlong name can never come out short.
CountedString MakeCountedString(const char16* text);

// RtlCompareUnicodeString with case-insensitive comparison off, for equality.
bool CountedStringsEqual(const CountedString& a, const CountedString& b);

// RtlCopyUnicodeString: copies as much of source as fits the destination's
// capacity, sets the destination's length and adds a zero unit when room is left.
void CopyCountedString(CountedString& destination, const CountedString& source);

// Units before the terminator; 0 for a null text.
std::size_t TextUnits(const char16* text);

}  // namespace attrclient
