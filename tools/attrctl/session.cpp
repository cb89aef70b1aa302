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

attrclient::ref<IAttrFile> Session::OpenFile(const std::string& clientName, AttrHandle handle) {
    if (clientName == clientName_) return OpenFile(handle);
    attrclient::ref<IAttrFile> file;
    Check(client_->OpenFileStrict(FromWtf8(clientName).c_str(), handle, file.put()), "OpenFile");
    return file;
}

attrclient::ref<IAttrCatalog> Session::OpenCatalog() {
    attrclient::ref<IAttrCatalog> catalog;
    Check(client_->OpenCatalog(clientName16_.c_str(), catalog.put()), "OpenCatalog");
    return catalog;
}

IAttrCatalog* Session::Catalog(const std::string& clientName) {
    auto it = catalogs_.find(clientName);
    if (it != catalogs_.end()) return it->second.get();
    attrclient::ref<IAttrCatalog> catalog;
    Check(client_->OpenCatalog(FromWtf8(clientName).c_str(), catalog.put()), "OpenCatalog");
    return catalogs_.emplace(clientName, std::move(catalog)).first->second.get();
}

}  // namespace attrctl
