#include "clientdll/client/attr_definition.h"

#include "clientdll/client/attr_catalog.h"
#include "clientdll/client/attr_string.h"
#include "clientdll/client/definition_bag.h"
#include "clientdll/client/units_up_to.h"
#include "wire/protocol.h"
#include "clientdll/transport/transport.h"
#include "clientdll/trace/trace.h"

namespace attrclient {

namespace {

constexpr std::size_t kMaxNameUnits = kMaxBagNameUnits;
constexpr char16 kBackslash = u'\\';

bool ContainsBackslash(const char16* text) {
    for (; *text != 0; ++text)
        if (*text == kBackslash) return true;
    return false;
}

// Takes 1 to kMaxNameUnits units and no leading reserved prefix. `text` must not be null; SetName
// checks that first.
bool ValidDefinitionName(const char16* text) {
    const std::size_t units = UnitsUpTo(text, kMaxNameUnits);
    return units >= 1 && units <= kMaxNameUnits && text[0] != protocol::kReservedPrefix;
}

}  // namespace

AttrDefinition::AttrDefinition(bool isNew, AttrCatalog* catalog) : new_(isNew) {
    // Commit reaches the device and the client name through the catalog, so the catalog must not
    // go away before the definition.
    if (catalog != nullptr) catalog_ = ComPtr<AttrCatalog>::Retain(catalog);
}

AttrDefinition::~AttrDefinition() = default;

// --- the lazy parse --------------------------------------------------------

ResultCode AttrDefinition::EnsureParsed() {
    // No stored form means there is nothing left to read: it was parsed before, or there never was
    // one.
    if (!storedForm_) return kOk;
    NameBag bag;
    const ResultCode parsed = bag.Deserialize(storedForm_.data(), static_cast<std::uint32_t>(storedForm_.size()));
    if (Failed(parsed)) {
        ATTR_TRACE(trace_points::DefinitionParseFailed, TraceDword{static_cast<std::uint32_t>(parsed)});
        return parsed;
    }
    ATTR_RETURN_IF_FAILED(ReadDefinitionBag(bag));
    storedForm_ = HeapBlock();
    return kOk;
}

// Each property is written as its key is read, so a failure leaves the earlier ones changed and
// the later ones as they were.
ResultCode AttrDefinition::ReadDefinitionBag(NameBag& bag) {
    std::uint32_t value = 0;
    ATTR_RETURN_IF_FAILED(GetKeyDword(bag, protocol::kAttrType, value));
    // Tested unsigned, before the cast: 0 and 4 fail, and so does 0xFFFFFFFF, which would
    // otherwise turn into -1.
    if (value < 1 || value > 3) return kFail;
    type_ = static_cast<std::int32_t>(value);
    ATTR_RETURN_IF_FAILED(GetKeyDword(bag, protocol::kAttrFlags, value));
    flags_ = value;
    ATTR_RETURN_IF_FAILED(GetKeyDword(bag, protocol::kAttrPrvFlag, value));
    providerFlag_ = value;
    ATTR_RETURN_IF_FAILED(GetKeyText(bag, protocol::kAttrName, name_));
    ATTR_RETURN_IF_FAILED(GetKeyText(bag, protocol::kAttrDesc, description_));
    ATTR_RETURN_IF_FAILED(GetKeyText(bag, protocol::kAttrOwner, owner_));
    return GetKeyText(bag, protocol::kAttrProvidr, provider_);
}

// --- getters and setters ---------------------------------------------------

ResultCode AttrDefinition::HandOut(const Text& text, IAttrString** out) {
    if (out == nullptr) return kInvalidArg;
    IAttrString* string = CreateAttrString(text);
    if (string == nullptr) return kOutOfMemory;
    *out = string;
    return kOk;
}

ResultCode AttrDefinition::SetText(Text& field, const attr_char16* text) {
    if (text == nullptr) return kInvalidArg;
    // Parsed before the change: a parse after it would overwrite the new text with the stored one.
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    return field.Assign(text);
}

ResultCode AttrDefinition::GetType(int32_t* out) {
    // The parse comes before the null check, so a bad stored form is reported even when `out` is
    // null.
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    if (out == nullptr) return kInvalidArg;
    *out = type_;
    return kOk;
}

ResultCode AttrDefinition::SetType(int32_t type) {
    if (!new_) return kAccessDenied;
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    type_ = type;
    return kOk;
}

ResultCode AttrDefinition::GetFlags(uint32_t* out) {
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    if (out == nullptr) return kInvalidArg;
    *out = flags_;
    return kOk;
}

ResultCode AttrDefinition::SetFlags(uint32_t flags) {
    if ((flags & ~kDefinitionSettableFlags) != 0) return kInvalidArg;
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    // XOR leaves the bits that would change. With flags_ at 0x03, a definition that isn't new may
    // go to 0x01, as 0x03 ^ 0x01 is 0x02, but not to 0x02, as 0x03 ^ 0x02 is 0x01, the fixed bit.
    if (!new_ && ((flags ^ flags_) & kDefinitionFlagFixed) != 0) {
        ATTR_TRACE(trace_points::DefinitionFlagRefused, TraceWideText{name_.c_str()});
        return kAccessDenied;
    }
    flags_ = flags;
    return kOk;
}

// Needs no parse: the catalog sets the name of a listed definition apart from its stored form.
ResultCode AttrDefinition::GetName(IAttrString** out) { return HandOut(name_, out); }

ResultCode AttrDefinition::SetName(const attr_char16* text) {
    if (text == nullptr) return kInvalidArg;
    if (!new_) return kAccessDenied;
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    if (!ValidDefinitionName(text)) {
        ATTR_TRACE(trace_points::DefinitionNameRefused, TraceWideText{text});
        return kInvalidArg;
    }
    return name_.Assign(text);
}

ResultCode AttrDefinition::GetDescription(IAttrString** out) {
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    return HandOut(description_, out);
}

ResultCode AttrDefinition::SetDescription(const attr_char16* text) { return SetText(description_, text); }

ResultCode AttrDefinition::GetOwner(IAttrString** out) {
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    return HandOut(owner_, out);
}

ResultCode AttrDefinition::SetOwner(const attr_char16* text) { return SetText(owner_, text); }

ResultCode AttrDefinition::GetProvider(IAttrString** out, uint32_t* providerFlag) {
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    if (providerFlag == nullptr) return kInvalidArg;
    *providerFlag = providerFlag_;
    return HandOut(provider_, out);
}

ResultCode AttrDefinition::SetProvider(const attr_char16* text, uint32_t providerFlag) {
    if (text == nullptr || providerFlag > 1) return kInvalidArg;
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    // A backslash anywhere in the text refuses it, before either provider field changes.
    if (ContainsBackslash(text)) {
        ATTR_TRACE(trace_points::DefinitionProviderRefused, TraceWideText{text});
        return kInvalidArg;
    }
    providerFlag_ = providerFlag;
    return provider_.Assign(text);
}

// --- storing ---------------------------------------------------------------

ResultCode AttrDefinition::BuildStoreRequest(NameBag& request) {
    // Writes the same keys that ReadDefinitionBag reads, so the two must change together. The
    // client name isn't among them; Commit adds it.
    ATTR_RETURN_IF_FAILED(SetKeyDword(request, protocol::kAttrType, static_cast<std::uint32_t>(type_)));
    ATTR_RETURN_IF_FAILED(SetKeyDword(request, protocol::kAttrFlags, flags_));
    ATTR_RETURN_IF_FAILED(SetKeyDword(request, protocol::kAttrPrvFlag, providerFlag_));
    ATTR_RETURN_IF_FAILED(SetKeyText(request, protocol::kAttrName, name_));
    ATTR_RETURN_IF_FAILED(SetKeyText(request, protocol::kAttrDesc, description_));
    ATTR_RETURN_IF_FAILED(SetKeyText(request, protocol::kAttrOwner, owner_));
    return SetKeyText(request, protocol::kAttrProvidr, provider_);
}

ResultCode AttrDefinition::Commit() {
    // Without the parse a listed definition would still have an empty owner and be refused below.
    ATTR_RETURN_IF_FAILED(EnsureParsed());
    ATTR_TRACE(trace_points::DefinitionCommit, TraceWideText{name_.c_str()});
    if (name_.empty()) {
        ATTR_TRACE(trace_points::DefinitionCommitNoName);
        return kFail;
    }
    if (owner_.empty()) {
        ATTR_TRACE(trace_points::DefinitionCommitNoOwner, TraceWideText{name_.c_str()});
        return kFail;
    }
    NameBag request;
    ATTR_RETURN_IF_FAILED(BuildStoreRequest(request));
    platform::Handle* device = nullptr;
    ATTR_RETURN_IF_FAILED(catalog_->GetDeviceHandle(DeviceAccess::ReadWrite, &device));
    ATTR_RETURN_IF_FAILED(SetKeyText(request, protocol::kClientName, catalog_->clientName()));
    ATTR_RETURN_IF_FAILED(SendBagNoReply(*device, protocol::IOCTL_ATTR_STORE_DEFINITION, request));
    // Cleared only once the request has succeeded, so after a failure a new definition can still
    // change its type and name and be committed again.
    new_ = false;
    return kOk;
}

}  // namespace attrclient
