/*
 * Makes one client object per session and opens files and the catalog through it under one client
 * name, converted once for the library, with each result code handed to Check under its call's
 * name.
 */
#include "session.h"

#include "escaping.h"
#include "failures.h"

namespace attrctl {

Session::Session(const std::string& clientName)
    : clientName_(clientName), clientName16_(FromWtf8(clientName)) {
    Check(attrclient::create_client(client_), "GetFactory/CreateInstance");
}

attrclient::ref<IAttrFile> Session::OpenFile(AttrHandle handle) {
    attrclient::ref<IAttrFile> file;
    Check(client_->OpenFileStrict(clientName16_.c_str(), handle, file.put()), "OpenFile");
    return file;
}

attrclient::ref<IAttrCatalog> Session::OpenCatalog() {
    attrclient::ref<IAttrCatalog> catalog;
    Check(client_->OpenCatalog(clientName16_.c_str(), catalog.put()), "OpenCatalog");
    return catalog;
}

}  // namespace attrctl
