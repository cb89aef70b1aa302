#include "refdriver/definition_bag.h"

#include "wire/key_name.h"
#include "wire/value_types.h"
#include "wire/protocol.h"

namespace attrclient::refdriver {
namespace {

template <std::size_t N>
void AddText(ReplyWriter& bag, const char16 (&key)[N], Units text) {
    bag.Add(UnitsOf(KeyName(key)), kTypeString, text.data, text.bytes());
}

// N counts the closing zero, which is left out: a four-letter key has N = 5 and counts as 8 bytes.
template <std::size_t N>
constexpr std::uint64_t NumberBytes(const char16 (&)[N]) {
    return WireEntryBytes((N - 1) * sizeof(char16), kTypeDword, 0);
}
template <std::size_t N>
constexpr std::uint64_t TextBytes(const char16 (&)[N], Units text) {
    // Multiplied in 64 bits, so 0x80000000 units give 0x100000000 bytes instead of wrapping to 0.
    return WireEntryBytes((N - 1) * sizeof(char16), kTypeString, 0) + std::uint64_t{text.count} * sizeof(char16);
}

}  // namespace

// Returns no status; callers learn from the writer's Finish whether the bag fitted.
void WriteDefinitionBag(ReplyWriter& bag, const Definition& definition) {
    bag.AddDword(UnitsOf(KeyName(protocol::kAttrType)), definition.type);
    bag.AddDword(UnitsOf(KeyName(protocol::kAttrFlags)), definition.flags);
    bag.AddDword(UnitsOf(KeyName(protocol::kAttrPrvFlag)), definition.providerFlag);
    AddText(bag, protocol::kAttrName, definition.name);
    AddText(bag, protocol::kAttrDesc, definition.description);
    AddText(bag, protocol::kAttrOwner, definition.owner);
    AddText(bag, protocol::kAttrProvidr, definition.provider);
}

std::uint64_t DefinitionBagBytes(const Definition& definition) {
    return kBagHeaderBytes + NumberBytes(protocol::kAttrType) + NumberBytes(protocol::kAttrFlags) +
           NumberBytes(protocol::kAttrPrvFlag) + TextBytes(protocol::kAttrName, definition.name) +
           TextBytes(protocol::kAttrDesc, definition.description) +
           TextBytes(protocol::kAttrOwner, definition.owner) +
           TextBytes(protocol::kAttrProvidr, definition.provider);
}

}  // namespace attrclient::refdriver
