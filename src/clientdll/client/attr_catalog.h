// The attribute catalog: the definitions the driver keeps for one client name.
#pragma once

#include "runtime/counted_string.h"
#include "bag/name_bag.h"
#include "runtime/text.h"
#include "clientdll/client/attr_client.h"
#include "clientdll/component/component.h"

namespace attrclient {

class AttrDefinition;

class AttrCatalog final : public ComponentImpl<AttrCatalog, IAttrCatalog> {
public:
    static constexpr const ObjectIdentifier* kFirstId = &IdAttrCatalog;
    static constexpr const ObjectIdentifier* kSecondId = &IdAttrImpl;

    AttrCatalog() = default;
    ~AttrCatalog();

    ResultCode ATTR_CALL CreateDefinition(IAttrDefinition** out) override;
    ResultCode ATTR_CALL OpenDefinition(const attr_char16* name, IAttrDefinition** out) override;
    ResultCode ATTR_CALL OpenDefinitionWithAccessCheck(const attr_char16* name, IAttrDefinition** out) override;
    ResultCode ATTR_CALL ReservedDefinitionOperation(IAttrDefinition* definition) override;
    ResultCode ATTR_CALL NextDefinition(IAttrDefinition* previous, IAttrDefinition** out) override;

    // Serves `clientName` (copied) through `client`, which gains a reference.
    ResultCode AttachClient(const attr_char16* clientName, AttrClient* client);

    const Text& clientName() const { return clientName_; }
    // The client's device handle, opened as GetDeviceHandle does.
    ResultCode GetDeviceHandle(DeviceAccess mode, platform::Handle** out);

private:
    ResultCode LoadDefinition(const attr_char16* name, bool accessCheck, AttrDefinition** out);
    ResultCode DefinitionFromEntry(const CountedString& entryName, AttrDefinition** out);
    // The name of the snapshot entry that follows the previous definition's.
    ResultCode NameAfter(IAttrDefinition* previous, CountedString* next);
    bool AccessAllowed(const AttrDefinition& definition) const;

    Text clientName_;
    NameBag snapshot_;  // the reply of the last enumeration start
    ComPtr<AttrClient> client_;
};

}  // namespace attrclient
