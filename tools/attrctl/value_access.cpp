#include "value_access.h"

#include "escaping.h"
#include "failures.h"
#include "name_list.h"
#include "report.h"

#include <attrclient/attrclient.hpp>

namespace attrctl {
namespace {

// Whether the reader's result means "try the next type".
bool WrongType(ResultCode result) { return result == ATTR_E_TYPE_MISMATCH; }

}  // namespace

std::optional<TypedValue> ReadValue(IAttrValueSet* values, const std::string& name) {
    return ReadValue(values, FromWtf8(name).c_str());
}

std::optional<TypedValue> ReadValue(IAttrValueSet* values, const attr_char16* name16) {
    TypedValue value;

    ResultCode r = values->GetQword(name16, &value.number);
    if (r == ATTR_E_NOT_FOUND) return std::nullopt;
    if (!WrongType(r)) {
        Check(r, "GetQword");
        value.type = ValueType::U64;
        return value;
    }

    attrclient::ref<IAttrString> text;
    r = values->GetString(name16, text.put());
    if (!WrongType(r)) {
        Check(r, "GetString");
        value.type = ValueType::Text;
        value.text = ToWtf8(text.get());
        return value;
    }

    // A null buffer of size 0 asks for the size: 0 for an empty value,
    // ATTR_E_MORE_DATA with the size for any other.
    std::uint32_t size = 0;
    r = values->GetBinary(name16, nullptr, &size);
    if (!WrongType(r)) {
        if (r != ATTR_E_MORE_DATA) Check(r, "GetBinary");
        value.type = ValueType::Binary;
        value.bytes.resize(size);
        if (size != 0) Check(values->GetBinary(name16, value.bytes.data(), &size), "GetBinary");
        value.bytes.resize(size);
        return value;
    }

    value.type = ValueType::Other;
    return value;
}

void WriteValue(IAttrValueSet* values, const Assignment& assignment) {
    const attrclient::text name16 = FromWtf8(assignment.name);
    const TypedValue& value = assignment.value;
    switch (value.type) {
        case ValueType::Text:
            Check(values->SetString(name16.c_str(), FromWtf8(value.text).c_str()), "SetString");
            break;
        case ValueType::U64: Check(values->SetQword(name16.c_str(), value.number), "SetQword"); break;
        case ValueType::Binary:
            // 65,536 bytes or more cannot be a value; the value set says so
            // (ATTR_E_OUT_OF_MEMORY), but a size past 32 bits must not wrap first.
            if (value.bytes.size() > UINT32_MAX) throw CallFailed{"SetBinary", ATTR_E_OUT_OF_MEMORY};
            Check(values->SetBinary(name16.c_str(), value.bytes.data(), static_cast<std::uint32_t>(value.bytes.size())),
                  "SetBinary");
            break;
        default: break;
    }
}

attrclient::ref<IAttrValueSet> EmptyValueSet(IAttrFile* file) {
    attrclient::ref<IAttrValueSet> values;
    Check(file->QueryStrict(0, nullptr, 0, values.put()), "Query");
    return values;
}

std::vector<NamedValue> QueryValues(IAttrFile* file, const std::vector<std::string>& names) {
    std::vector<NamedValue> found;
    if (names.empty()) return found;
    const NameList list(names);
    attrclient::ref<IAttrValueSet> values;
    // 1 (partial) is the driver's word that some names are absent; each is
    // looked up below anyway.
    Check(file->QueryStrict(list.count(), list.data(), 0, values.put()), "Query");
    for (const std::string& name : names) found.push_back(NamedValue{name, ReadValue(values.get(), name)});
    return found;
}

void SendUpdate(const std::string& command, IAttrFile* file, IAttrValueSet* values, std::uint32_t flags) {
    const ResultCode r = Check(file->Update(values, flags), "Update");
    NoteSuccessCode(command, "Update", r);
}

}  // namespace attrctl
