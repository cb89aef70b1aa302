// One named, typed value of a name bag, linked into the bag's list.
#pragma once

#include "bag/bag_links.h"
#include "wire/byte_cursor.h"
#include "wire/short_name.h"
#include "runtime/counted_string.h"
#include "wire/value_types.h"
#include "runtime/allocation.h"
#include "runtime/result.h"
#include "platform/debug_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace attrclient {

// Type code of an entry that has no value yet.
inline constexpr std::int8_t kNoValueType = -1;

class NameBagEntry final : public BagLinks {
public:
    // An entry that Deserialize fills: every field but the type and the flag
    // left unset, each written once by the reader.
    struct Unfilled {};
    explicit NameBagEntry(Unfilled) : BagLinks(Unset{}) {}
    // A new entry of a Set: its name (of at most kInlineNameBytes bytes, `hash`
    // its HashName) and no value yet, which the Init operations below give it;
    // until then only its type (kNoValueType) means anything.
    NameBagEntry(const CountedString& newName, std::uint32_t hash) : BagLinks(Unset{}) {
        SetName(newName.Buffer, newName.Length, hash);
    }
    // Neither kind is in a list until the bag appends it. The destructor is
    // the entry's one virtual operation; the class is final, so the bag's
    // deletes call it directly.
    virtual ~NameBagEntry() {
        if (HoldsBlob()) Free(value.blob.buffer);
    }
    NameBagEntry(const NameBagEntry&) = delete;
    NameBagEntry& operator=(const NameBagEntry&) = delete;

    // A string or binary value: length and capacity in bytes and its own buffer
    // (null with capacity 0 for an empty one); the value of a string or binary
    // entry only.
    struct Blob {
        std::uint16_t length;
        std::uint16_t capacity;
        unsigned char* buffer;
    };

    static constexpr std::uint16_t kInlineNameBytes = kMaxBagNameBytes;

    // Copies a name of at most kInlineNameBytes bytes into the inline storage;
    // `hash` is its HashName.
    void SetName(const void* bytes, std::uint16_t length, std::uint32_t hash) {
        static_assert(kInlineNameBytes <= kShortNameBytes);
        ATTR_DEBUG_CHECK(length <= kInlineNameBytes && length % 2 == 0);
        CopyShortName(name.units, bytes, length);
        name.length = length;
        nameHash = hash;
    }

    // The name as a counted string over the inline storage.
    CountedString Name() const { return {name.length, kInlineNameBytes, const_cast<char16*>(name.units)}; }

    // Whether the name equals `other`, unit for unit.
    bool NameEquals(const CountedString& other) const {
        const std::uint16_t length = name.length;
        if (other.Length != length) return false;
        ATTR_DEBUG_CHECK(length == 0 || other.Buffer != nullptr);
        return ShortNamesEqual(name.units, other.Buffer, length);
    }

    bool HoldsBlob() const { return IsBlobType(type); }
    // Bytes of the value: 4, 8, 1, the blob's length, or 0 for a valueless type.
    std::uint32_t ValueSize() const { return HoldsBlob() ? value.blob.length : ScalarBytes(type); }

    // The Store operations set the type and value only; the modified flag and
    // the bag's bookkeeping are the bag's business.

    // The Init operations give a new entry, which has no value yet, its first
    // one: nothing to let go of. InitBlob fails as StoreBlob does, the entry
    // then still without a value.
    void InitScalar(std::int8_t newType, std::uint64_t scalar) {
        type = newType;
        SetScalar(newType, scalar);
    }
    ResultCode InitBlob(std::int8_t newType, const void* data, std::uint32_t size) {
        unsigned char* fresh = nullptr;
        ATTR_RETURN_IF_FAILED(CopyOfValue(data, size, &fresh));
        SetBlob(newType, fresh, size);
        return kOk;
    }

    // Stores a dword, qword or byte value (type 0, 3 or 4) and lets go of any buffer.
    void StoreScalar(std::int8_t newType, std::uint64_t scalar) {
        ReleaseBlob();
        type = newType;
        SetScalar(newType, scalar);
    }
    // Stores a string or binary value (type 1 or 2) of `size` bytes in a buffer of
    // exactly that size (none for 0). The new buffer is obtained before the old
    // one is given up, so a failure (kOutOfMemory for a size of 65,536 or more,
    // or no memory) leaves the entry exactly as it was; `data` may even point
    // into the old value.
    ResultCode StoreBlob(std::int8_t newType, const void* data, std::uint32_t size) {
        unsigned char* fresh = nullptr;
        ATTR_RETURN_IF_FAILED(CopyOfValue(data, size, &fresh));
        ReleaseBlob();
        SetBlob(newType, fresh, size);
        return kOk;
    }

    union {
        std::uint32_t dword;
        std::uint64_t qword;
        std::uint8_t byte;
        Blob blob;
    } value;
    std::int8_t type = kNoValueType;
    std::uint8_t modified = 1;  // 0 or 1, nothing else
    // The name: its length in bytes and its units (the inline storage), side by
    // side as in the wire format, so that the writer copies both at once.
    struct InlineName {
        std::uint16_t length;
        char16 units[kInlineNameBytes / sizeof(char16)];
    };
    static_assert(offsetof(InlineName, units) == 2 && sizeof(InlineName) == 2 + kInlineNameBytes);
    InlineName name;  // units beyond the length are left unset
    // HashName of the name once the bag indexes it, so that growing the index
    // hashes no name again; it fills what would be padding at the entry's end.
    std::uint32_t nameHash;

private:
    template <class T>
    static T Word(const unsigned char* at) {
        T word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }
    // A buffer of exactly `size` bytes holding a copy of `data` (none for 0);
    // kOutOfMemory for a size of 65,536 or more or when there is no memory.
    static ResultCode CopyOfValue(const void* data, std::uint32_t size, unsigned char** copy) {
        if (size > kMaxBagValueBytes) return kOutOfMemory;
        if (size == 0) return kOk;
        auto* fresh = static_cast<unsigned char*>(Allocate(size));
        if (fresh == nullptr) return kOutOfMemory;
        CopyBytes(fresh, data, size);
        *copy = fresh;
        return kOk;
    }
    void SetBlob(std::int8_t newType, unsigned char* buffer, std::uint32_t size) {
        type = newType;
        value.blob = {static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size), buffer};
    }
    void SetScalar(std::int8_t newType, std::uint64_t scalar) {
        if (newType == kTypeDword) value.dword = static_cast<std::uint32_t>(scalar);
        else if (newType == kTypeQword) value.qword = scalar;
        else value.byte = static_cast<std::uint8_t>(scalar);
    }
    void ReleaseBlob() {
        if (!HoldsBlob()) return;
        Free(value.blob.buffer);
        value.blob = {0, 0, nullptr};
    }
};

// The entry that a link of the list belongs to (never the bag's sentinel). A
// reference cast, so that walking the list tests no pointer for null.
inline NameBagEntry& EntryOf(BagLinks& links) { return static_cast<NameBagEntry&>(links); }
inline const NameBagEntry& EntryOf(const BagLinks& links) { return static_cast<const NameBagEntry&>(links); }

}  // namespace attrclient
