// One named, typed value of a name bag, linked into the bag's list.
#pragma once

#include "bag/bag_links.h"
#include "bag/counted_string.h"
#include "frame/result.h"

#include <cstdint>

namespace attrclient {

// Type code of an entry that has no value yet.
inline constexpr std::int8_t kNoValueType = -1;

class NameBagEntry final : public BagLinks {
public:
    NameBagEntry() = default;
    virtual ~NameBagEntry();
    NameBagEntry(const NameBagEntry&) = delete;
    NameBagEntry& operator=(const NameBagEntry&) = delete;

    // A string or binary value: length and capacity in bytes and its own buffer
    // (null with capacity 0 whenever the entry owns none).
    struct Blob {
        std::uint16_t length;
        std::uint16_t capacity;
        unsigned char* buffer;
    };

    // Copies a name of at most kInlineNameBytes bytes into the inline storage.
    void SetName(const void* bytes, std::uint16_t length);

    bool HoldsBlob() const { return type == 1 || type == 2; }
    // Bytes of the value: 4, 8, 1, the blob's length, or 0 for a valueless type.
    std::uint32_t ValueSize() const;

    // The Store operations set the type and value only; the modified flag and
    // the bag's bookkeeping are the bag's business.
    // Stores a dword, qword or byte value (type 0, 3 or 4) and lets go of any buffer.
    void StoreScalar(std::int8_t newType, std::uint64_t scalar);
    // Stores a string or binary value (type 1 or 2) of `size` bytes in a buffer of
    // exactly that size (none for 0). The new buffer is obtained before the old
    // one is given up, so a failure (kOutOfMemory for a size of 65,536 or more,
    // or no memory) leaves the entry exactly as it was; `data` may even point
    // into the old value.
    ResultCode StoreBlob(std::int8_t newType, const void* data, std::uint32_t size);
    // Stores a type that carries no value (codes 5 to 127).
    void StoreValueless(std::int8_t newType);

    static constexpr std::uint16_t kInlineNameBytes = 24;

    CountedString name{0, kInlineNameBytes, inlineName};
    union {
        std::uint32_t dword;
        std::uint64_t qword;
        std::uint8_t byte;
        Blob blob;
    } value{.blob = {0, 0, nullptr}};
    std::int8_t type = kNoValueType;
    std::uint8_t modified = 1;
    char16 inlineName[kInlineNameBytes / sizeof(char16)] = {};

private:
    void ReleaseBlob();
};

}  // namespace attrclient
