#include "clientdll/client/attr_catalog.h"

#include "clientdll/client/attr_definition.h"
#include "clientdll/client/definition_bag.h"
#include "wire/protocol.h"
#include "clientdll/transport/transport.h"
#include "clientdll/component/own_object.h"
#include "clientdll/trace/trace.h"

#include <cstdint>
#include <cstring>

namespace attrclient {

namespace {

// The largest name a bag entry may have.
constexpr std::uint16_t kEntryNameBytes = kMaxBagNameBytes;

// Unit by unit, as 16-bit values: letter case counts.
bool SameUnits(const Text& a, const Text& b) {
    // The sizes are compared first, so memcmp never reads past the shorter text. "Bob" and "bob"
    // differ.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16)) == 0;
}

// A definition this call made, handed to the caller with its one reference.
ResultCode HandOut(AttrDefinition* definition, IAttrDefinition** out) {
    *out = definition;
    return kOk;
}

}  // namespace

// --- opening ---------------------------------------------------------------

ResultCode AttrClient::OpenCatalog(const attr_char16* clientName, IAttrCatalog** out) {
    if (clientName == nullptr || out == nullptr) return kInvalidArg;
    AttrCatalog* catalog = MakeReferenced<AttrCatalog>();
    if (catalog == nullptr) return kOutOfMemory;
    ATTR_TRACE(trace_points::ClientOpenCatalog, TraceWideText{clientName});
    const ResultCode attached = catalog->AttachClient(clientName, this);
    if (Failed(attached)) {
        // Drops the one reference, which frees the catalog; `out` hasn't been touched.
        catalog->Release();
        return attached;
    }
    *out = catalog;
    return kOk;
}

AttrCatalog::~AttrCatalog() = default;

ResultCode AttrCatalog::AttachClient(const attr_char16* clientName, AttrClient* client) {
    if (clientName == nullptr || client == nullptr) return kInvalidArg;
    // The name is copied first: if that fails, the client held before stays in place.
    ATTR_RETURN_IF_FAILED(clientName_.Assign(clientName));
    if (client != client_.get()) client_ = ComPtr<AttrClient>::Retain(client);
    return kOk;
}

ResultCode AttrCatalog::GetDeviceHandle(DeviceAccess mode, platform::Handle** out) {
    // Only a catalog that OpenCatalog attached has a client to ask.
    if (!client_) return kFail;
    return client_->GetDeviceHandle(mode, out);
}

// --- single definitions ----------------------------------------------------

ResultCode AttrCatalog::CreateDefinition(IAttrDefinition** out) {
    if (out == nullptr) return kInvalidArg;
    // Marked as new, so type and name can be set until a Commit succeeds. The driver isn't told of
    // the definition here.
    AttrDefinition* definition = MakeReferenced<AttrDefinition>(true, this);
    if (definition == nullptr) return kOutOfMemory;
    ATTR_TRACE(trace_points::CatalogCreateDefinition);
    return HandOut(definition, out);
}

ResultCode AttrCatalog::OpenDefinition(const attr_char16* name, IAttrDefinition** out) {
    if (out == nullptr) return kInvalidArg;
    ATTR_TRACE(trace_points::CatalogOpen, TraceWideText{name});
    AttrDefinition* definition = nullptr;
    ATTR_RETURN_IF_FAILED(LoadDefinition(name, false, &definition));
    return HandOut(definition, out);
}

ResultCode AttrCatalog::OpenDefinitionWithAccessCheck(const attr_char16* name, IAttrDefinition** out) {
    if (out == nullptr) return kInvalidArg;
    ATTR_TRACE(trace_points::CatalogOpenChecked, TraceWideText{name});
    AttrDefinition* definition = nullptr;
    // Sends the same request as OpenDefinition; the check is made on the reply, and a refusal
    // leaves `out` as it was.
    ATTR_RETURN_IF_FAILED(LoadDefinition(name, true, &definition));
    return HandOut(definition, out);
}

// Reads the fields as they stand, so the definition must be parsed already. The refusing flag is
// tested first and beats ownership: flags 0x0A (0x08 and 0x02) refuse even the owner, 0x02 alone
// admits only a client whose name equals the owner, and 0x01 admits any client.
bool AttrCatalog::AccessAllowed(const AttrDefinition& definition) const {
    const std::uint32_t flags = definition.flags();
    if ((flags & kDefinitionFlagNeverChecked) != 0) return false;
    if ((flags & kDefinitionFlagOwnerOnly) != 0) return SameUnits(definition.owner(), clientName_);
    return true;
}

ResultCode AttrCatalog::LoadDefinition(const attr_char16* name, bool accessCheck, AttrDefinition** out) {
    if (name == nullptr) return kInvalidArg;
    platform::Handle* device = nullptr;
    ATTR_RETURN_IF_FAILED(GetDeviceHandle(DeviceAccess::ReadOnly, &device));

    NameBag request;
    ATTR_RETURN_IF_FAILED(SetKeyText(request, protocol::kAttrName, name, TextUnits(name)));
    ATTR_RETURN_IF_FAILED(SetKeyText(request, protocol::kClientName, clientName_));
    NameBag reply;
    ATTR_RETURN_IF_FAILED(SendBag(*device, protocol::IOCTL_ATTR_GET_DEFINITION, request, reply));

    // Not new, so SetType and SetName refuse from the start. The ComPtr holds the one reference,
    // so each return before Detach releases the definition.
    auto definition = ComPtr<AttrDefinition>::Adopt(MakeReferenced<AttrDefinition>(false, this));
    if (!definition) return kOutOfMemory;
    // Parsed here rather than on first use, so a bad reply fails the open and AccessAllowed sees
    // the driver's values.
    ATTR_RETURN_IF_FAILED(definition->ReadDefinitionBag(reply));
    if (accessCheck && !AccessAllowed(*definition.get())) {
        ATTR_TRACE(trace_points::CatalogAccessRefused, TraceWideText{name});
        return kAccessDenied;
    }
    *out = definition.Detach();
    return kOk;
}

ResultCode AttrCatalog::ReservedDefinitionOperation(IAttrDefinition* definition) {
    if (definition == nullptr) return kInvalidArg;
    // Any implementation of the interface will do: only its name is read.
    IAttrString* name = nullptr;
    const ResultCode got = definition->GetName(&name);
    // Adopted before the result is looked at, so a string is released on the failing path too.
    auto held = ComPtr<IAttrString>::Adopt(name);
    if (Failed(got)) return got;
    ATTR_TRACE(trace_points::CatalogReservedOperation, TraceWideText{held ? held->GetBuffer() : nullptr});
    return kNotImplemented;
}

// --- enumeration -----------------------------------------------------------

ResultCode AttrCatalog::NextDefinition(IAttrDefinition* previous, IAttrDefinition** out) {
    if (out == nullptr) return kInvalidArg;
    char16 units[kEntryNameBytes / sizeof(char16)];
    // Lengths are in bytes, not units. The name lands in the stack buffer, so `next` is good only
    // within this call.
    CountedString next{0, kEntryNameBytes, units};
    if (previous == nullptr) {
        ATTR_TRACE(trace_points::CatalogEnumStart);
        platform::Handle* device = nullptr;
        ATTR_RETURN_IF_FAILED(GetDeviceHandle(DeviceAccess::ReadOnly, &device));
        // The raw units of the client name, no bag. A name whose size doesn't
        // fit the request's 32 bits can't be sent whole, and isn't sent cut.
        const std::size_t bytes = clientName_.size() * sizeof(char16);
        if (bytes > UINT32_MAX) return kInvalidArg;
        ATTR_RETURN_IF_FAILED(SendRaw(*device, protocol::IOCTL_ATTR_ENUM_DEFINITIONS, clientName_.data(),
                                      static_cast<std::uint32_t>(bytes), snapshot_));
        // A list that names a definition twice could not be walked to its end:
        // the step after the second entry of a name would find the first again.
        if (snapshot_.RepeatsAName()) {
            // Emptied so that a later step can't walk the refused list.
            snapshot_.Clear();
            ATTR_TRACE(trace_points::TransportReplyMalformed, TraceDword{static_cast<std::uint32_t>(kBadFormat)});
            return kBadFormat;
        }
        ATTR_RETURN_IF_FAILED(snapshot_.FirstName(&next));
    } else {
        ATTR_RETURN_IF_FAILED(NameAfter(previous, &next));
    }
    AttrDefinition* definition = nullptr;
    ATTR_RETURN_IF_FAILED(DefinitionFromEntry(next, &definition));
    return HandOut(definition, out);
}

ResultCode AttrCatalog::NameAfter(IAttrDefinition* previous, CountedString* next) {
    // Only a definition of this library is walked from; the IdAttrImpl answer
    // alone proves nothing.
    auto definition = ComPtr<AttrDefinition>::Adopt(OwnObjectBehind<AttrDefinition>(previous));
    if (!definition) return kInvalidArg;
    // The name field as it stands: listing names never parses a definition.
    const CountedString name = CountedView(definition->name());
    ATTR_TRACE(trace_points::CatalogEnumNext, TraceCountedText{name.Buffer, name.Length});
    // No position is stored: the previous name is the cursor.
    return snapshot_.NextName(&name, next);
}

ResultCode AttrCatalog::DefinitionFromEntry(const CountedString& entryName, AttrDefinition** out) {
    auto definition = ComPtr<AttrDefinition>::Adopt(MakeReferenced<AttrDefinition>(false, this));
    if (!definition) return kOutOfMemory;
    // The name is set apart from the stored form, so GetName and the next step work without a
    // parse. Length is in bytes: 10 bytes give 5 units.
    ATTR_RETURN_IF_FAILED(definition->AssignName(entryName.Buffer, entryName.Length / sizeof(char16)));

    std::uint32_t size = 0;
    const ResultCode measured = snapshot_.GetBinary(&entryName, nullptr, &size);
    // The call without a buffer only asks for the size, so kMoreData is an expected answer here,
    // not a failure.
    if (Failed(measured) && measured != kMoreData) return measured;
    HeapBlock form(size);
    if (!form) return kOutOfMemory;
    ATTR_RETURN_IF_FAILED(snapshot_.GetBinary(&entryName, form.data(), &size));
    // Kept as raw bytes for EnsureParsed, so a malformed entry fails when its properties are asked
    // for and doesn't stop the walk.
    definition->AdoptStoredForm(std::move(form));
    *out = definition.Detach();
    return kOk;
}

}  // namespace attrclient
