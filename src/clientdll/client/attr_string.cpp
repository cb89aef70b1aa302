/*
 * Copies a text into a new component and lets callers read the copy through its buffer, its length
 * and the size of a unit.
 */
#include "clientdll/client/attr_string.h"

namespace attrclient {

IAttrString* CreateAttrString(const Text& text) {
    AttrString* object = New<AttrString>();
    if (object == nullptr) return nullptr;
    // No reference has been taken yet, so a failed copy is undone with Destroy.
    if (Failed(object->text_.Assign(text))) {
        static_cast<ComponentBase*>(object)->Destroy();
        return nullptr;
    }
    object->AddRef();
    return object;
}

void AttrString::Empty() { text_.Reset(); }
int32_t AttrString::GetCharSize() { return 2; }
// Counts 16-bit units, not bytes: "abc" gives 3.
int64_t AttrString::GetLength() { return static_cast<int64_t>(text_.size()); }
int32_t AttrString::GetReserved() { return 0; }
bool AttrString::Unsupported1(void*) { return false; }
bool AttrString::Unsupported2(void*) { return false; }
bool AttrString::Unsupported3(void*) { return false; }
const attr_char16* AttrString::GetBuffer() { return text_.c_str(); }
bool AttrString::Unsupported4(void*) { return false; }

}  // namespace attrclient
