// The client object: the library's one connection to the attribute device.
#pragma once

#include "clientdll/frame/component.h"

namespace attrclient {

enum class DeviceAccess : std::uint32_t { ReadOnly = 0, ReadWrite = 1 };

class AttrClient final : public ComponentImpl<AttrClient, IAttrClient> {
public:
    static constexpr const ObjectIdentifier* kFirstId = &IdAttrClient;
    static constexpr const ObjectIdentifier* kSecondId = &IdAttrClientAlt;

    AttrClient() = default;
    ~AttrClient();

    ResultCode ATTR_CALL OpenFileStrict(const attr_char16* clientName, AttrHandle file, IAttrFile** out) override;
    ResultCode ATTR_CALL OpenFile(const attr_char16* clientName, AttrHandle file, IAttrFile** out) override;
    ResultCode ATTR_CALL OpenCatalog(const attr_char16* clientName, IAttrCatalog** out) override;

    // Hands out the address of the device handle, opening the device first when
    // no handle is held or a write is due on a read-only one. Any mode other than
    // ReadWrite counts as ReadOnly.
    ResultCode GetDeviceHandle(DeviceAccess mode, platform::Handle** out);

    bool writable() const { return writable_; }

private:
    static ResultCode OpenDevice(platform::Handle* slot, DeviceAccess mode);

    platform::Handle deviceHandle_ = nullptr;
    bool writable_ = false;
};

// The factory's maker of clients (an InstanceMaker).
ResultCode CreateAttrClient(const ObjectIdentifier* id, void** out, IModuleHost* host);

}  // namespace attrclient
