/*
 * Gives callers access by name to the values in one bag. Each method first has CheckValueName
 * measure the name into a counted key, and the bag is touched only when that passes. Reserved
 * entries, whose names begin with "$", can therefore sit in the same bag for the file object
 * without being read or overwritten through these methods.
 */
#include "clientdll/client/attr_value_set.h"

#include "clientdll/client/attr_string.h"
#include "clientdll/client/units_up_to.h"
#include "clientdll/client/value_name.h"

namespace attrclient {

bool AttrValueSet::Exists(const attr_char16* name) {
    CountedString key;
    // A refused name reads as absent, even when the bag holds a reserved entry under it.
    if (CheckValueName(name, &key) != kOk) return false;
    return bag_.Exists(&key);
}

ResultCode AttrValueSet::GetBinary(const attr_char16* name, void* buffer, uint32_t* size) {
    CountedString key;
    ATTR_RETURN_IF_FAILED(CheckValueName(name, &key));
    // The name is judged first, so its error code wins when both arguments are bad.
    if (size == nullptr) return kInvalidArg;
    return bag_.GetBinary(&key, buffer, size);
}

ResultCode AttrValueSet::GetString(const attr_char16* name, IAttrString** out) {
    if (out == nullptr) return kInvalidArg;
    CountedString key;
    ATTR_RETURN_IF_FAILED(CheckValueName(name, &key));
    Text text;
    ATTR_RETURN_IF_FAILED(bag_.GetStringText(&key, text));
    IAttrString* string = CreateAttrString(text);
    // `out` is written only on success; each failure leaves it as it was.
    if (string == nullptr) return kOutOfMemory;
    *out = string;
    return kOk;
}

ResultCode AttrValueSet::GetQword(const attr_char16* name, uint64_t* out) {
    CountedString key;
    ATTR_RETURN_IF_FAILED(CheckValueName(name, &key));
    if (out == nullptr) return kInvalidArg;
    return bag_.GetQword(&key, out);
}

ResultCode AttrValueSet::SetBinary(const attr_char16* name, const void* data, uint32_t size) {
    // Null data is accepted with size 0, which passes an empty value on to the bag.
    if (data == nullptr && size != 0) return kInvalidArg;
    CountedString key;
    ATTR_RETURN_IF_FAILED(CheckValueName(name, &key));
    return bag_.SetBinary(&key, data, size);
}

ResultCode AttrValueSet::SetString(const attr_char16* name, const attr_char16* text) {
    if (text == nullptr) return kInvalidArg;
    CountedString key;
    ATTR_RETURN_IF_FAILED(CheckValueName(name, &key));
    // A text the 16-bit length cannot measure is refused rather than cut: a cut
    // would store something other than what the caller gave.
    const std::size_t units = UnitsUpTo(text, kMaxValueTextUnits);
    // 32767 units pass as 65534 bytes; any longer text measures 32768 and is refused.
    if (units > kMaxValueTextUnits) return kInvalidArg;
    return bag_.SetString(&key, text, static_cast<std::uint32_t>(units * sizeof(char16)));
}

ResultCode AttrValueSet::SetQword(const attr_char16* name, uint64_t value) {
    CountedString key;
    ATTR_RETURN_IF_FAILED(CheckValueName(name, &key));
    return bag_.SetQword(&key, value);
}

}  // namespace attrclient
