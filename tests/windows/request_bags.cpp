/*
 * Builds requests and takes replies apart through NameBag, with names given as string views that
 * Counted turns into the form the bag takes. RequestBag's setters return the object, so calls can
 * be chained up to Serialized; ReplyBag goes the other way, from the bytes of a reply to single
 * values.
 */
#include "request_bags.h"

namespace attrdrv::testing {
namespace {

// A counted view of a name; the bag copies what it keeps.
attrclient::CountedString Counted(std::wstring_view name) {
    // Lengths are in bytes and have 16 bits: with the two-byte wchar_t of Windows, L"Color" gives
    // 10, and a name may have at most 32767 units.
    const auto bytes = static_cast<std::uint16_t>(name.size() * sizeof(wchar_t));
    return {bytes, bytes, const_cast<wchar_t*>(name.data())};
}

}  // namespace

RequestBag& RequestBag::Dword(std::wstring_view name, std::uint32_t value) {
    const auto counted = Counted(name);
    bag_.SetDword(&counted, value);
    return *this;
}

RequestBag& RequestBag::Byte(std::wstring_view name, std::uint8_t value) {
    const auto counted = Counted(name);
    bag_.SetByte(&counted, value);
    return *this;
}

RequestBag& RequestBag::String(std::wstring_view name, std::wstring_view text) {
    const auto counted = Counted(name);
    bag_.SetString(&counted, text.data(), static_cast<std::uint32_t>(text.size() * sizeof(wchar_t)));
    return *this;
}

RequestBag& RequestBag::Binary(std::wstring_view name, const Bytes& bytes) {
    const auto counted = Counted(name);
    bag_.SetBinary(&counted, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return *this;
}

Bytes RequestBag::Serialized() {
    Bytes bytes(bag_.SerializedSize());
    // A failure gives an empty vector, not a half-written bag.
    if (bag_.Serialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0) bytes.clear();
    return bytes;
}

ReplyBag::ReplyBag(const Bytes& bytes, std::uint32_t size) {
    // The size is tested first, so a count larger than the buffer is never parsed.
    parsed = size <= bytes.size() && bag.Deserialize(bytes.data(), size) == 0;
}

bool ReplyBag::Has(std::wstring_view name) {
    const auto counted = Counted(name);
    return bag.Exists(&counted);
}

std::uint32_t ReplyBag::DwordOf(std::wstring_view name) {
    const auto counted = Counted(name);
    std::uint32_t value = 0xFFFFFFFF;
    if (bag.GetDword(&counted, &value) != 0) return 0xFFFFFFFF;
    return value;
}

std::wstring ReplyBag::StringOf(std::wstring_view name) {
    const auto counted = Counted(name);
    std::uint32_t size = 0;
    // This call has no buffer and asks for the size in bytes; the next one fetches the text. A
    // size of 0 and a failed fetch both give an empty string, so use Has to tell them apart.
    bag.GetString(&counted, nullptr, &size);
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (size == 0 || bag.GetString(&counted, text.data(), &size) != 0) return {};
    return text;
}

Bytes ReplyBag::BinaryOf(std::wstring_view name) {
    const auto counted = Counted(name);
    std::uint32_t size = 0;
    bag.GetBinary(&counted, nullptr, &size);
    Bytes bytes(size);
    if (size == 0 || bag.GetBinary(&counted, bytes.data(), &size) != 0) return {};
    return bytes;
}

}  // namespace attrdrv::testing
