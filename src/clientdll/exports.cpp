// The library's two exports.
#include "clientdll/client/attr_client.h"
#include "clientdll/component/factory.h"
#include "clientdll/component/live_objects.h"

#if defined(_WIN32)
#define ATTR_EXPORT
#else
#define ATTR_EXPORT __attribute__((visibility("default")))
#endif

extern "C" ATTR_EXPORT ResultCode ATTR_CALL GetFactory(const ObjectIdentifier* classId, IClientFactory** out) {
    return attrclient::CreateFactory(classId, attrclient::CreateAttrClient, out);
}

extern "C" ATTR_EXPORT int32_t ATTR_CALL GetObjectCount(void) {
    // The load is relaxed, so the number is a snapshot that another thread may change before the
    // caller acts on it. A live factory is counted too.
    return attrclient::LiveObjectCount().load(std::memory_order_relaxed);
}
