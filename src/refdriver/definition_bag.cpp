#include "refdriver/definition_bag.h"

#include "bag/key_name.h"
#include "bag/wire_format.h"
#include "driver/protocol.h"

namespace attrclient::refdriver {
namespace {

template <std::size_t N>
ResultCode SetText(NameBag& bag, const char16 (&key)[N], Units text) {
    const CountedString name = KeyName(key);
    return bag.SetString(&name, text.data, text.bytes());
}

template <std::size_t N>
ResultCode SetNumber(NameBag& bag, const char16 (&key)[N], std::uint32_t value) {
    const CountedString name = KeyName(key);
    return bag.SetDword(&name, value);
}

// An entry's bytes on the wire: name length, name, type byte, value.
template <std::size_t N>
constexpr std::uint64_t NumberBytes(const char16 (&)[N]) {
    return 2 + (N - 1) * sizeof(char16) + 1 + 4;
}
template <std::size_t N>
constexpr std::uint64_t TextBytes(const char16 (&)[N], Units text) {
    return 2 + (N - 1) * sizeof(char16) + 1 + 2 + text.bytes();
}

}  // namespace

ResultCode FillDefinitionBag(NameBag& bag, const Definition& definition) {
    ATTR_RETURN_IF_FAILED(SetNumber(bag, protocol::kAttrType, definition.type));
    ATTR_RETURN_IF_FAILED(SetNumber(bag, protocol::kAttrFlags, definition.flags));
    ATTR_RETURN_IF_FAILED(SetNumber(bag, protocol::kAttrPrvFlag, definition.providerFlag));
    ATTR_RETURN_IF_FAILED(SetText(bag, protocol::kAttrName, definition.name));
    ATTR_RETURN_IF_FAILED(SetText(bag, protocol::kAttrDesc, definition.description));
    ATTR_RETURN_IF_FAILED(SetText(bag, protocol::kAttrOwner, definition.owner));
    ATTR_RETURN_IF_FAILED(SetText(bag, protocol::kAttrProvidr, definition.provider));
    bag.ClearModified();
    return kOk;
}

std::uint64_t DefinitionBagBytes(const Definition& definition) {
    return kBagHeaderBytes + NumberBytes(protocol::kAttrType) + NumberBytes(protocol::kAttrFlags) +
           NumberBytes(protocol::kAttrPrvFlag) + TextBytes(protocol::kAttrName, definition.name) +
           TextBytes(protocol::kAttrDesc, definition.description) +
           TextBytes(protocol::kAttrOwner, definition.owner) +
           TextBytes(protocol::kAttrProvidr, definition.provider);
}

}  // namespace attrclient::refdriver
