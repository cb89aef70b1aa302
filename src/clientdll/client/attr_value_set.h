// The value set: a name bag of attribute values behind IAttrValueSet.
#pragma once

#include "bag/name_bag.h"
#include "clientdll/component/component.h"
#include "clientdll/component/own_object.h"

namespace attrclient {

class AttrValueSet final : public ComponentImpl<AttrValueSet, IAttrValueSet> {
public:
    // The second identifier is the library's private one, through which the
    // file object reaches the bag of a value set handed back to it.
    static constexpr const ObjectIdentifier* kFirstId = &IdAttrValueSet;
    static constexpr const ObjectIdentifier* kSecondId = &IdAttrImpl;

    AttrValueSet() = default;

    bool ATTR_CALL Exists(const attr_char16* name) override;
    ResultCode ATTR_CALL GetBinary(const attr_char16* name, void* buffer, uint32_t* size) override;
    ResultCode ATTR_CALL GetString(const attr_char16* name, IAttrString** out) override;
    ResultCode ATTR_CALL GetQword(const attr_char16* name, uint64_t* out) override;
    ResultCode ATTR_CALL SetBinary(const attr_char16* name, const void* data, uint32_t size) override;
    ResultCode ATTR_CALL SetString(const attr_char16* name, const attr_char16* text) override;
    ResultCode ATTR_CALL SetQword(const attr_char16* name, uint64_t value) override;

    // The values themselves, reserved entries included, for the file object.
    NameBag& bag() { return bag_; }

private:
    NameBag bag_;
};

// Within the allocator's smallest-block classes, whose lists are the quickest
// (a value set is made and freed at every Query).
static_assert(sizeof(AttrValueSet) <= 256);

// Texts of more units than a counted string can measure are refused by SetString.
inline constexpr std::size_t kMaxValueTextUnits = 32767;

ATTR_OWN_CLASS_TABLE(12, AttrValueSet);

template <>
struct OwnClassTable<AttrValueSet> {
    // Objects point two words into their table group, past the offset to the
    // top and the type information.
    static const void* Address() { return &attrOwnTable_AttrValueSet[2]; }
};

}  // namespace attrclient
