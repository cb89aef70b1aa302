#include "bag/name_bag_entry.h"

#include "frame/allocation.h"
#include "bag/name_bag.h"

#include <cstring>

namespace attrclient {

NameBagEntry::~NameBagEntry() { ReleaseBlob(); }

void NameBagEntry::SetName(const void* bytes, std::uint16_t length) {
    if (length != 0) std::memcpy(inlineName, bytes, length);
    name.Length = length;
}

std::uint32_t NameBagEntry::ValueSize() const {
    switch (type) {
        case 0: return 4;
        case 1:
        case 2: return value.blob.length;
        case 3: return 8;
        case 4: return 1;
        default: return 0;
    }
}

void NameBagEntry::ReleaseBlob() {
    if (!HoldsBlob()) return;
    Free(value.blob.buffer);
    value.blob = {0, 0, nullptr};
}

void NameBagEntry::StoreScalar(std::int8_t newType, std::uint64_t scalar) {
    ReleaseBlob();
    type = newType;
    switch (newType) {
        case 0: value.dword = static_cast<std::uint32_t>(scalar); break;
        case 3: value.qword = scalar; break;
        default: value.byte = static_cast<std::uint8_t>(scalar); break;
    }
}

ResultCode NameBagEntry::StoreBlob(std::int8_t newType, const void* data, std::uint32_t size) {
    if (size > kMaxBagValueBytes) return kOutOfMemory;
    unsigned char* fresh = nullptr;
    if (size != 0) {
        fresh = static_cast<unsigned char*>(Allocate(size));
        if (fresh == nullptr) return kOutOfMemory;
        std::memcpy(fresh, data, size);
    }
    ReleaseBlob();
    type = newType;
    value.blob = {static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size), fresh};
    return kOk;
}

void NameBagEntry::StoreValueless(std::int8_t newType) {
    ReleaseBlob();
    type = newType;
    value.qword = 0;
}

}  // namespace attrclient
