/*
 * Replaces an entry's value with its own copy of the given bytes.
 */
#include "clientdll/bag/name_bag_entry.h"

#include "clientdll/bag/value_types.h"

namespace attrclient {

ResultCode NameBagEntry::StoreBlob(std::int8_t newType, const void* data, std::uint32_t size) {
    if (size > kMaxBagValueBytes) return kOutOfMemory;
    unsigned char* fresh = nullptr;
    if (size != 0) {
        fresh = static_cast<unsigned char*>(Allocate(size));
        if (fresh == nullptr) return kOutOfMemory;
        CopyBytes(fresh, data, size);
    }
    // Must precede the type change: the old type tells whether a buffer needs freeing.
    ReleaseBlob();
    type = newType;
    // The size limit above keeps both casts lossless.
    value.blob = {static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size), fresh};
    return kOk;
}

}  // namespace attrclient
