// The client object: the library's one connection to the attribute device.
#pragma once

#include "clientdll/component/component.h"
#include "clientdll/component/owned_handle.h"

namespace attrclient {

enum class DeviceAccess : std::uint32_t { ReadOnly = 0, ReadWrite = 1 };

class AttrClient final : public ComponentImpl<AttrClient, IAttrClient> {
public:
    static constexpr const ObjectIdentifier* kFirstId = &IdAttrClient;
    static constexpr const ObjectIdentifier* kSecondId = &IdAttrClientAlt;

    AttrClient() = default;

    ResultCode ATTR_CALL OpenFileStrict(const attr_char16* clientName, AttrHandle file, IAttrFile** out) override;
    ResultCode ATTR_CALL OpenFile(const attr_char16* clientName, AttrHandle file, IAttrFile** out) override;
    ResultCode ATTR_CALL OpenCatalog(const attr_char16* clientName, IAttrCatalog** out) override;

    // Hands out the address of the device handle, opening the device first when
    // no handle is held or a write is due on a read-only one. Any mode other than
    // ReadWrite counts as ReadOnly.
    ResultCode GetDeviceHandle(DeviceAccess mode, platform::Handle** out);

    bool writable() const { return writable_; }

private:
    static ResultCode OpenDevice(OwnedHandle& slot, DeviceAccess mode);

    // Its address is handed out: objects opened from the client read the
    // handle through it, so they see the handle of a reopened device.
    OwnedHandle deviceHandle_;
    bool writable_ = false;
};

// The factory's maker of clients (an InstanceMaker).
ResultCode CreateAttrClient(const ObjectIdentifier* id, void** out, IModuleHost* host);

}  // namespace attrclient
