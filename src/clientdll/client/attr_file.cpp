#include "clientdll/client/attr_file.h"

#include "wire/key_name.h"
#include "bag/name_bag.h"
#include "clientdll/client/attr_value_set.h"
#include "clientdll/client/query_request.h"
#include "clientdll/client/reserved_keys.h"
#include "wire/protocol.h"
#include "clientdll/transport/transport.h"
#include "clientdll/component/failed_call.h"
#include "clientdll/trace/trace.h"

#include <cstdint>

namespace attrclient {
namespace {

// The driver knows handles by their low 32 bits only.
std::uint32_t Low32(platform::Handle handle) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

bool UsableHandle(AttrHandle handle) { return handle != nullptr && handle != platform::InvalidHandle(); }

struct StatusTraces {
    const TracePoint& ok;
    const TracePoint& partial;
    const TracePoint& other;
};
constexpr StatusTraces kQueryTraces{trace_points::FileQueryStatusOk, trace_points::FileQueryStatusPartial,
                                    trace_points::FileQueryStatusOther};
constexpr StatusTraces kUpdateTraces{trace_points::FileUpdateStatusOk, trace_points::FileUpdateStatusPartial,
                                     trace_points::FileUpdateStatusOther};

ResultCode ResultOfStatus(std::uint32_t status, const StatusTraces& traces) {
    if (status == protocol::kStatusSuccess) {
        ATTR_TRACE(traces.ok);
    } else if (status == protocol::kStatusPartial) {
        ATTR_TRACE(traces.partial);
    } else {
        ATTR_TRACE(traces.other, TraceDword{status});
    }
    return ResultFromDriverStatus(status);
}

}  // namespace

ResultCode AttrClient::OpenFile(const attr_char16* clientName, AttrHandle file, IAttrFile** out) {
    if (clientName == nullptr || !UsableHandle(file) || out == nullptr) return kInvalidArg;
    auto object = ComPtr<AttrFile>::Adopt(MakeReferenced<AttrFile>());
    if (!object) return kOutOfMemory;
    ATTR_TRACE(trace_points::ClientOpenFile, TraceWideText{clientName}, TraceDword{Low32(file)});
    ATTR_RETURN_IF_FAILED(object->Open(clientName, file, this));
    *out = object.Detach();
    return kOk;
}

ResultCode AttrFile::Open(const attr_char16* clientName, AttrHandle file, AttrClient* client) {
    if (clientName == nullptr || !UsableHandle(file) || client == nullptr) return kInvalidArg;
    if (client_.get() != client) client_ = ComPtr<AttrClient>::Retain(client);

    platform::Handle* device = nullptr;
    ATTR_RETURN_IF_FAILED(client_->GetDeviceHandle(DeviceAccess::ReadOnly, &device));

    auto& sys = platform::System();
    const std::uint32_t fileLow = Low32(file);
    std::uint32_t txnId = 0;
    std::uint32_t returned = 0;
    if (!sys.DeviceIoControl(*device, protocol::IOCTL_ATTR_OPEN_FILE, &fileLow, sizeof fileLow, &txnId,
                             sizeof txnId, &returned))
        return TraceFailedCall(trace_points::FileOpenRequestFailed, LastSystemError());

    platform::Handle copy = nullptr;
    if (!sys.DuplicateHandle(sys.GetCurrentProcess(), file, sys.GetCurrentProcess(), &copy, 0, false,
                             platform::kDuplicateSameAccess))
        return TraceFailedCall(trace_points::FileDuplicateFailed, TraceDword{fileLow}, LastSystemError());
    OwnedHandle duplicate(copy);

    ATTR_RETURN_IF_FAILED(clientName_.Assign(clientName));
    txnId_ = txnId;
    fileHandle_.Reset(duplicate.Release());
    return kOk;
}

ResultCode AttrFile::QueryStrict(uint32_t count, const attr_char16* const* names, uint32_t flags,
                                 IAttrValueSet** out) {
    return ForwardOnSuccess(out, [&](IAttrValueSet** temp) {
        return static_cast<IAttrFile*>(this)->Query(count, names, flags, temp);
    });
}

ResultCode AttrFile::Query(uint32_t count, const attr_char16* const* names, uint32_t flags, IAttrValueSet** out) {
    if (out == nullptr) return kInvalidArg;
    auto values = ComPtr<AttrValueSet>::Adopt(MakeReferenced<AttrValueSet>());
    if (!values) return kOutOfMemory;

    // A query of no names never reaches the driver, yet its value set still
    // names the file, so that it can be filled and sent with Update.
    ResultCode outcome = kOk;
    if (count != 0) {
        if (names == nullptr) return kInvalidArg;
        ATTR_RETURN_IF_FAILED(AskDriver(count, names, flags, values->bag(), &outcome));
    }
    ATTR_RETURN_IF_FAILED(WriteIdentity(values->bag()));
    // Handed out whatever the driver's status: the caller owns it also with a
    // negative result.
    *out = values.Detach();
    return outcome;
}

ResultCode AttrFile::AskDriver(uint32_t count, const attr_char16* const* names, uint32_t flags, NameBag& reply,
                               ResultCode* outcome) {
    using namespace protocol;
    ScratchBuffer request;
    std::uint32_t size = 0;
    ATTR_RETURN_IF_FAILED(
        WriteQueryRequest({clientName_, txnId_, Low32(fileHandle_.get()), flags, count, names}, request, &size));

    platform::Handle* device = nullptr;
    ATTR_RETURN_IF_FAILED(client_->GetDeviceHandle(DeviceAccess::ReadOnly, &device));
    // The status is taken out as the reply is read: the value set holds none.
    NameBag::DwordToTake status{KeyName(kReturnCode)};
    const ResultCode sent = SendRaw(*device, IOCTL_ATTR_QUERY_VALUES, request.data(), size, reply, status);
    if (sent == kMoreData) {
        // The values never fitted: a partial success with the identity alone.
        ATTR_TRACE(trace_points::FileQueryTooLarge);
        *outcome = kPartial;
        return kOk;
    }
    if (Failed(sent)) {
        ATTR_TRACE(trace_points::FileQueryFailed, TraceDword{static_cast<std::uint32_t>(sent)});
        return sent;
    }

    ATTR_RETURN_IF_FAILED(status.result);
    *outcome = ResultOfStatus(status.value, kQueryTraces);
    return kOk;
}

ResultCode AttrFile::WriteIdentity(NameBag& bag) {
    using namespace protocol;
    // The driver's reply names no reserved entry but the status, taken out
    // already: the identity entries are appended without looking them up. A
    // reply that does name one has its entries of these names replaced.
    if (!bag.AnyNameBeginsWith(kReservedPrefix)) {
        const CountedString clientKey = KeyName(kClientName), handleKey = KeyName(kFileHandle),
                            txnKey = KeyName(kTxnId);
        // A name too long for a bag value is refused there, as by SetString.
        const std::size_t clientBytes = clientName_.size() * sizeof(char16);
        const auto clientSize = static_cast<std::uint32_t>(clientBytes <= kMaxBagValueBytes ? clientBytes
                                                                                            : kMaxBagValueBytes + 1);
        ATTR_RETURN_IF_FAILED(bag.AppendString(&clientKey, clientName_.data(), clientSize));
        ATTR_RETURN_IF_FAILED(bag.AppendDword(&handleKey, Low32(fileHandle_.get())));
        return bag.AppendDword(&txnKey, txnId_);
    }
    ATTR_RETURN_IF_FAILED(SetKeyText(bag, kClientName, clientName_));
    ATTR_RETURN_IF_FAILED(SetKeyDword(bag, kFileHandle, Low32(fileHandle_.get())));
    return SetKeyDword(bag, kTxnId, txnId_);
}

ResultCode AttrFile::Update(IAttrValueSet* values, uint32_t flags) {
    using namespace protocol;
    // Only this library's own value set will do: catalogs, definitions and
    // other libraries' objects may answer the same identifier.
    auto own = ComPtr<AttrValueSet>::Adopt(OwnObjectBehind<AttrValueSet>(values));
    if (!own) return kInvalidArg;
    NameBag& bag = own->bag();

    if (!KeyExists(bag, kFileHandle)) return kInvalidArg;
    // Stays in the value set; a later update replaces it in place.
    ATTR_RETURN_IF_FAILED(SetKeyDword(bag, kUpdateFlags, flags));

    ScratchBuffer buffer;
    std::uint32_t size = 0;
    ATTR_RETURN_IF_FAILED(SerializeRequest(bag, buffer, &size));

    platform::Handle* device = nullptr;
    ATTR_RETURN_IF_FAILED(client_->GetDeviceHandle(DeviceAccess::ReadWrite, &device));

    // A reply of fewer than four bytes leaves the rest of the status zero.
    std::uint32_t status = 0;
    std::uint32_t returned = 0;
    if (!platform::System().DeviceIoControl(*device, IOCTL_ATTR_UPDATE_VALUES, buffer.data(), size, &status,
                                            sizeof status, &returned))
        return TraceFailedCall(trace_points::FileUpdateRequestFailed, LastSystemError());
    return ResultOfStatus(status, kUpdateTraces);
}

}  // namespace attrclient
