// The attribute definition: one named attribute the driver knows for a client
// name, with the rules under which its properties may change, and the request
// that stores it.
#pragma once

#include "bag/name_bag.h"
#include "runtime/text.h"
#include "runtime/allocation.h"
#include "clientdll/component/component.h"
#include "clientdll/component/own_object.h"

#include <cstdint>

namespace attrclient {

class AttrCatalog;

// Flags the library gives a meaning to; every other bit up to 0x10 is only carried.
inline constexpr std::uint32_t kDefinitionFlagFixed = 0x01;        // settable only while new
inline constexpr std::uint32_t kDefinitionFlagOwnerOnly = 0x02;    // checked open: owner only
inline constexpr std::uint32_t kDefinitionFlagNeverChecked = 0x08; // checked open: never
inline constexpr std::uint32_t kDefinitionSettableFlags = 0x1F;

class AttrDefinition final : public ComponentImpl<AttrDefinition, IAttrDefinition> {
public:
    static constexpr const ObjectIdentifier* kFirstId = &IdAttrDefinition;
    static constexpr const ObjectIdentifier* kSecondId = &IdAttrImpl;

    // `catalog` gains a reference for the life of the definition.
    AttrDefinition(bool isNew, AttrCatalog* catalog);
    ~AttrDefinition();

    ResultCode ATTR_CALL GetType(int32_t* out) override;
    ResultCode ATTR_CALL SetType(int32_t type) override;
    ResultCode ATTR_CALL GetFlags(uint32_t* out) override;
    ResultCode ATTR_CALL SetFlags(uint32_t flags) override;
    ResultCode ATTR_CALL GetName(IAttrString** out) override;
    ResultCode ATTR_CALL SetName(const attr_char16* text) override;
    ResultCode ATTR_CALL GetDescription(IAttrString** out) override;
    ResultCode ATTR_CALL SetDescription(const attr_char16* text) override;
    ResultCode ATTR_CALL GetOwner(IAttrString** out) override;
    ResultCode ATTR_CALL SetOwner(const attr_char16* text) override;
    ResultCode ATTR_CALL GetProvider(IAttrString** out, uint32_t* providerFlag) override;
    ResultCode ATTR_CALL SetProvider(const attr_char16* text, uint32_t providerFlag) override;
    ResultCode ATTR_CALL Commit() override;

    // The lazy parse: reads the stored form, if any, into the properties and
    // lets go of it. A failure keeps the stored form, so the next parse fails
    // the same way.
    ResultCode EnsureParsed();
    // Fills the properties from a definition bag, stopping at the first key
    // that is missing, of another type, or (for the type) out of range.
    ResultCode ReadDefinitionBag(NameBag& bag);

    // For the catalog: the name of a snapshot entry and its serialised form.
    ResultCode AssignName(const char16* units, std::size_t count) { return name_.Assign(units, count); }
    void AdoptStoredForm(HeapBlock form) { storedForm_ = std::move(form); }

    // The fields as they stand, without parsing.
    bool isNew() const { return new_; }
    bool hasStoredForm() const { return static_cast<bool>(storedForm_); }
    std::int32_t type() const { return type_; }
    std::uint32_t flags() const { return flags_; }
    std::uint32_t providerFlag() const { return providerFlag_; }
    const Text& name() const { return name_; }
    const Text& description() const { return description_; }
    const Text& owner() const { return owner_; }
    const Text& provider() const { return provider_; }

private:
    // A string object of `text` in `out`.
    static ResultCode HandOut(const Text& text, IAttrString** out);
    // Parses, then copies a caller's text into `field`.
    ResultCode SetText(Text& field, const attr_char16* text);
    ResultCode BuildStoreRequest(NameBag& request);

    bool new_;
    HeapBlock storedForm_;  // its size is the stored size
    std::int32_t type_ = 1;
    std::uint32_t flags_ = 0;
    std::uint32_t providerFlag_ = 0;
    Text name_;
    Text description_;
    Text owner_;
    Text provider_;
    ComPtr<AttrCatalog> catalog_;
};

// NextDefinition takes back only definitions that carry this table.
ATTR_OWN_CLASS_TABLE(14, AttrDefinition);
template <>
struct OwnClassTable<AttrDefinition> {
    static const void* Address() { return &attrOwnTable_AttrDefinition[2]; }
};

}  // namespace attrclient
