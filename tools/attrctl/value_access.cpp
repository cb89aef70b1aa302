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

// The driver's own statuses of a query whose reply holds the values it could
// read; a driver status reaches the caller with bit 28 set.
constexpr std::uint32_t kStatusValueInAnotherStore = 0xE0410001u;
constexpr std::uint32_t kStatusValueOfAnotherFile = 0xE0410002u;
constexpr std::uint32_t kDriverStatusBit = 0x10000000u;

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
    const auto check = [&](ResultCode r, const char* call) {
        if (r < 0) throw CallFailed{call, r, "value \"" + Escaped(assignment.name, EscapeRole::Name) + "\""};
    };
    switch (value.type) {
        case ValueType::Text: check(values->SetString(name16.c_str(), FromWtf8(value.text).c_str()), "SetString"); break;
        case ValueType::U64: check(values->SetQword(name16.c_str(), value.number), "SetQword"); break;
        case ValueType::Binary:
            // 65,536 bytes or more cannot be a value; the value set says so
            // (ATTR_E_OUT_OF_MEMORY), but a size past 32 bits must not wrap first.
            if (value.bytes.size() > UINT32_MAX) check(ATTR_E_OUT_OF_MEMORY, "SetBinary");
            check(values->SetBinary(name16.c_str(), value.bytes.data(), static_cast<std::uint32_t>(value.bytes.size())),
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

bool SomeUnreadable(ResultCode result) {
    const auto code = static_cast<std::uint32_t>(result);
    return code == (kStatusValueInAnotherStore | kDriverStatusBit) || code == (kStatusValueOfAnotherFile | kDriverStatusBit);
}

QueryReply QueryValues(IAttrFile* file, const std::vector<std::string>& names) {
    QueryReply reply;
    if (names.empty()) return reply;
    const NameList list(names);
    attrclient::ref<IAttrValueSet> values;
    // Query, not QueryStrict: the value set comes with a negative result too.
    // 1 (partial) is the driver's word that some names are absent; each is
    // looked up below anyway.
    reply.status = file->Query(list.count(), list.data(), 0, values.put());
    if (!SomeUnreadable(reply.status)) Check(reply.status, "Query");
    reply.values.reserve(names.size());
    for (const std::string& name : names) reply.values.push_back(NamedValue{name, ReadValue(values.get(), name)});
    return reply;
}

void SendUpdate(const std::string& command, IAttrFile* file, IAttrValueSet* values, std::uint32_t flags) {
    const ResultCode r = Check(file->Update(values, flags), "Update");
    NoteSuccessCode(command, "Update", r);
}

}  // namespace attrctl
