// The file object: one file announced to the attribute driver under a client
// name; queries its values into value sets and writes value sets back.
#pragma once

#include "runtime/text.h"
#include "clientdll/client/attr_client.h"
#include "clientdll/component/component.h"
#include "clientdll/component/owned_handle.h"

namespace attrclient {

class NameBag;

class AttrFile final : public ComponentImpl<AttrFile, IAttrFile> {
public:
    static constexpr const ObjectIdentifier* kFirstId = &IdAttrFile;
    static constexpr const ObjectIdentifier* kSecondId = &IdAttrFileAlt;

    AttrFile() = default;

    ResultCode ATTR_CALL QueryStrict(uint32_t count, const attr_char16* const* names, uint32_t flags,
                                     IAttrValueSet** out) override;
    ResultCode ATTR_CALL Query(uint32_t count, const attr_char16* const* names, uint32_t flags,
                               IAttrValueSet** out) override;
    ResultCode ATTR_CALL Update(IAttrValueSet* values, uint32_t flags) override;

    // The open step, run once on a new object: holds the client, announces the
    // file to the driver and keeps a duplicate of the caller's handle.
    ResultCode Open(const attr_char16* clientName, AttrHandle file, AttrClient* client);

private:
    // Builds and sends the request for `names`; on success `reply` holds the
    // driver's values and `outcome` what its status means to the caller.
    ResultCode AskDriver(uint32_t count, const attr_char16* const* names, uint32_t flags, NameBag& reply,
                         ResultCode* outcome);
    ResultCode WriteIdentity(NameBag& bag);

    // Destroyed in reverse order: the name, then the handle, then the client.
    ComPtr<AttrClient> client_;
    OwnedHandle fileHandle_;
    Text clientName_;
    std::uint32_t txnId_ = 0;
};

}  // namespace attrclient
