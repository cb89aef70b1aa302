// The library as a command uses it: one client object, the client name of
// --client, and the file and catalog opened under that name.
#pragma once

#include <attrclient/attrclient.hpp>

#include <string>

namespace attrctl {

class Session {
public:
    // Throws CallFailed when no client can be made.
    explicit Session(const std::string& clientName);

    const std::string& clientName() const { return clientName_; }
    const attrclient::text& clientName16() const { return clientName16_; }

    // Announces the file behind `handle` to the driver.
    attrclient::ref<IAttrFile> OpenFile(AttrHandle handle);
    attrclient::ref<IAttrCatalog> OpenCatalog();

private:
    std::string clientName_;
    attrclient::text clientName16_;
    attrclient::ref<IAttrClient> client_;
};

}  // namespace attrctl
