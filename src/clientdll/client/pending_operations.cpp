// Client operations whose objects are not built yet.
#include "client/attr_client.h"

namespace attrclient {

ResultCode AttrClient::OpenCatalog(const attr_char16*, IAttrCatalog**) { return kNotImplemented; }

}  // namespace attrclient
