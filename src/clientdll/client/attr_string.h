// The string object: hands a text to the caller as a component.
#pragma once

#include "runtime/text.h"
#include "clientdll/component/component.h"

namespace attrclient {

class AttrString final : public ComponentImpl<AttrString, IAttrString> {
public:
    static constexpr const ObjectIdentifier* kFirstId = &IdAttrString;
    static constexpr const ObjectIdentifier* kSecondId = nullptr;

    AttrString() = default;

    void ATTR_CALL Empty() override;
    int32_t ATTR_CALL GetCharSize() override;
    int64_t ATTR_CALL GetLength() override;
    int32_t ATTR_CALL GetReserved() override;
    bool ATTR_CALL Unsupported1(void* ignored) override;
    bool ATTR_CALL Unsupported2(void* ignored) override;
    bool ATTR_CALL Unsupported3(void* ignored) override;
    const attr_char16* ATTR_CALL GetBuffer() override;
    bool ATTR_CALL Unsupported4(void* ignored) override;

private:
    friend IAttrString* CreateAttrString(const Text& text);
    Text text_;
};

// A new string object holding a copy of `text`, with one reference for the
// caller; null when memory runs out.
IAttrString* CreateAttrString(const Text& text);

}  // namespace attrclient
