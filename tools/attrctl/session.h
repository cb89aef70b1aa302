// The library as a command uses it: one client object for the whole command,
// whatever the number of files and client names, so that a command through a
// driver process holds one connection, and each client name's catalog is
// opened once.
#pragma once

#include <attrclient/attrclient.hpp>

#include <map>
#include <string>

namespace attrctl {

class Session {
public:
    // Throws CallFailed when no client can be made. `clientName` is the
    // command's (--client); the calls without one use it.
    explicit Session(const std::string& clientName);

    const std::string& clientName() const { return clientName_; }
    const attrclient::text& clientName16() const { return clientName16_; }

    // Announces the file behind `handle` to the driver, under the command's
    // client name or under `clientName`.
    attrclient::ref<IAttrFile> OpenFile(AttrHandle handle);
    attrclient::ref<IAttrFile> OpenFile(const std::string& clientName, AttrHandle handle);
    attrclient::ref<IAttrCatalog> OpenCatalog();
    // The catalog of `clientName`, opened on first use and kept.
    IAttrCatalog* Catalog(const std::string& clientName);

    // Whether the driver may list a file's names with their values in one
    // query; false once it has refused that flag, so that a driver without it
    // costs one refused request per command, not per file.
    bool ListsNamesAndValues() const { return namesAndValues_; }
    void NoNamesAndValues() { namesAndValues_ = false; }

private:
    bool namesAndValues_ = true;
    std::string clientName_;
    attrclient::text clientName16_;
    attrclient::ref<IAttrClient> client_;
    std::map<std::string, attrclient::ref<IAttrCatalog>> catalogs_;
};

}  // namespace attrctl
