// The reserved entries of request and reply bags, read and written by the
// key's literal: the one way the client objects handle them.
#pragma once

#include "wire/key_name.h"
#include "bag/name_bag.h"
#include "runtime/text.h"

#include <cstddef>
#include <cstdint>

namespace attrclient {

// Stores `count` units, without terminator, as the string value of `key`. A
// text too long for a bag value fails in the bag with the bag's code.
ResultCode SetTextValue(NameBag& bag, const CountedString& key, const char16* units, std::size_t count);
inline ResultCode SetTextValue(NameBag& bag, const CountedString& key, const Text& text) {
    return SetTextValue(bag, key, text.data(), text.size());
}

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
template <std::size_t N>
bool KeyExists(NameBag& bag, const char16 (&key)[N]) {
    const CountedString name = KeyName(key);
    return bag.Exists(&name);
}
template <std::size_t N>
ResultCode RemoveKey(NameBag& bag, const char16 (&key)[N]) {
    const CountedString name = KeyName(key);
    return bag.Remove(&name);
}

}  // namespace attrclient
