// The texts of definition requests: how a text goes into a bag and how a
// text is named to one.
#pragma once

#include "clientdll/bag/key_name.h"
#include "clientdll/bag/name_bag.h"
#include "clientdll/bag/text.h"

#include <cstddef>
#include <cstdint>

namespace attrclient {

// Stores `count` units, without terminator, as the string value of `key`. A
// text too long for a bag value fails in the bag with the bag's code.
ResultCode SetTextValue(NameBag& bag, const CountedString& key, const char16* units, std::size_t count);
inline ResultCode SetTextValue(NameBag& bag, const CountedString& key, const Text& text) {
    return SetTextValue(bag, key, text.data(), text.size());
}

// The dword and string values of the reserved keys, by the key's literal.
template <std::size_t N>
ResultCode GetKeyDword(NameBag& bag, const char16 (&key)[N], std::uint32_t& value) {
    const CountedString name = KeyName(key);
    return bag.GetDword(&name, &value);
}
template <std::size_t N>
ResultCode GetKeyText(NameBag& bag, const char16 (&key)[N], Text& text) {
    const CountedString name = KeyName(key);
    return bag.GetStringText(&name, text);
}
template <std::size_t N>
ResultCode SetKeyDword(NameBag& bag, const char16 (&key)[N], std::uint32_t value) {
    const CountedString name = KeyName(key);
    return bag.SetDword(&name, value);
}
template <std::size_t N>
ResultCode SetKeyText(NameBag& bag, const char16 (&key)[N], const char16* units, std::size_t count) {
    return SetTextValue(bag, KeyName(key), units, count);
}
template <std::size_t N>
ResultCode SetKeyText(NameBag& bag, const char16 (&key)[N], const Text& text) {
    return SetTextValue(bag, KeyName(key), text);
}

// A counted string over the units of `text`, for naming an entry of a bag.
// A text beyond the 16-bit byte length is cut at the largest even length,
// which is longer than any entry name, so it never finds a shorter entry.
CountedString CountedView(const Text& text);

}  // namespace attrclient
