#include "clientdll/client/attr_client.h"

#include "wire/protocol.h"
#include "clientdll/component/failed_call.h"
#include "clientdll/trace/trace.h"

namespace attrclient {
namespace {

using protocol::kDevicePath;

}  // namespace

ResultCode AttrClient::OpenFileStrict(const attr_char16* clientName, AttrHandle file, IAttrFile** out) {
    return ForwardOnSuccess(out, [&](IAttrFile** temp) {
        return static_cast<IAttrClient*>(this)->OpenFile(clientName, file, temp);
    });
}

ResultCode AttrClient::GetDeviceHandle(DeviceAccess mode, platform::Handle** out) {
    const bool wantWrite = mode == DeviceAccess::ReadWrite;
    // A writable handle serves readers too and is never traded back for a read-only one.
    if (!deviceHandle_ || (wantWrite && !writable_)) {
        ATTR_TRACE(trace_points::ClientOpenDevice, TraceNarrowText{wantWrite ? "writable" : "read-only"});
        // A failed reopen returns here with the old handle and writable_ unchanged, so reads can
        // go on through it.
        ATTR_RETURN_IF_FAILED(OpenDevice(deviceHandle_, wantWrite ? DeviceAccess::ReadWrite : DeviceAccess::ReadOnly));
        writable_ = wantWrite;
    }
    *out = deviceHandle_.slot();
    return kOk;
}

ResultCode AttrClient::OpenDevice(OwnedHandle& slot, DeviceAccess mode) {
    const std::uint32_t access = mode == DeviceAccess::ReadWrite
                                     ? platform::kGenericAccessRead | platform::kGenericAccessWrite
                                     : platform::kGenericAccessRead;
    platform::Handle handle =
        platform::System().CreateFileW(kDevicePath, access, 0, nullptr, platform::kOpenExisting, 0, nullptr);
    if (handle == platform::InvalidHandle()) {
        const std::uint32_t error = LastSystemError();
        if (error == platform::kErrorFileNotFound) {
            ATTR_TRACE(trace_points::TransportNoDevice);
            return kNoDevice;
        }
        // A failed open that reports no error is still a failure: success here
        // would hand out a handle slot that holds no handle.
        return TraceFailedCall(trace_points::TransportOpenFailed, error);
    }
    // The old handle closes only once the new one is open.
    slot.Reset(handle);
    return kOk;
}

ResultCode CreateAttrClient(const ObjectIdentifier* id, void** out, IModuleHost* host) {
    AttrClient* client = New<AttrClient>();
    if (client == nullptr) return kComponentOutOfMemory;
    ResultCode r = client->QueryInterface(id, out);
    if (Failed(r)) {
        static_cast<ComponentBase*>(client)->Destroy();
        return r;
    }
    r = static_cast<ComponentBase*>(client)->OnCreated();
    if (Failed(r)) {
        // QueryInterface has already filled `out`, so it is cleared as well, lest the caller keep
        // a pointer to a destroyed client.
        static_cast<ComponentBase*>(client)->Destroy();
        *out = nullptr;
        return r;
    }
    if (host != nullptr) client->SetHost(host);
    return r;
}

}  // namespace attrclient
