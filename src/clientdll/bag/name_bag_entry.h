// One named, typed value of a name bag, linked into the bag's list.
#pragma once

#include "clientdll/bag/bag_links.h"
#include "clientdll/bag/byte_cursor.h"
#include "clientdll/bag/counted_string.h"
#include "clientdll/bag/value_types.h"
#include "clientdll/frame/allocation.h"
#include "clientdll/frame/result.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace attrclient {

// Type code of an entry that has no value yet.
inline constexpr std::int8_t kNoValueType = -1;

class NameBagEntry final : public BagLinks {
public:
    // The inline name storage is left unset: only the name's length counts.
    NameBagEntry() { name.length = 0; }
    ~NameBagEntry() { ReleaseBlob(); }
    NameBagEntry(const NameBagEntry&) = delete;
    NameBagEntry& operator=(const NameBagEntry&) = delete;

    // A string or binary value: length and capacity in bytes and its own buffer
    // (null with capacity 0 whenever the entry owns none).
    struct Blob {
        std::uint16_t length;
        std::uint16_t capacity;
        unsigned char* buffer;
    };

    static constexpr std::uint16_t kInlineNameBytes = kMaxBagNameBytes;

    // Copies a name of at most kInlineNameBytes bytes into the inline storage;
    // `hash` is its HashName.
    void SetName(const void* bytes, std::uint16_t length, std::uint32_t hash) {
        // Two fixed-size moves, overlapping, that read and write only the
        // name's bytes.
        static_assert(kInlineNameBytes <= 16 + 8);
        auto* out = reinterpret_cast<unsigned char*>(name.units);
        const auto* in = static_cast<const unsigned char*>(bytes);
        if (length >= 16) {
            std::memcpy(out, in, 16);
            std::memcpy(out + length - 8, in + length - 8, 8);
        } else if (length >= 8) {
            std::memcpy(out, in, 8);
            std::memcpy(out + length - 8, in + length - 8, 8);
        } else {
            CopyBytes(out, in, length);
        }
        name.length = length;
        nameHash = hash;
    }

    // The name as a counted string over the inline storage.
    CountedString Name() const { return {name.length, kInlineNameBytes, const_cast<char16*>(name.units)}; }

    // Whether the name equals `other`, unit for unit. The last units are
    // compared first: names of one bag often share their beginnings. An
    // entry's name is a whole number of units, at most 24 bytes: a few
    // fixed-size compares, overlapping, that read only the name's bytes.
    bool NameEquals(const CountedString& other) const {
        const std::size_t n = name.length;
        if (other.Length != n) return false;
        const auto* mine = reinterpret_cast<const unsigned char*>(name.units);
        const auto* theirs = reinterpret_cast<const unsigned char*>(other.Buffer);
        auto same = [&](std::size_t at, auto width) {
            decltype(width) a, b;
            std::memcpy(&a, mine + at, sizeof a);
            std::memcpy(&b, theirs + at, sizeof b);
            return a == b;
        };
        static_assert(kInlineNameBytes <= 24);
        if (n >= 8)
            return same(n - 8, std::uint64_t{}) && same(0, std::uint64_t{}) && (n <= 16 || same(8, std::uint64_t{}));
        if (n >= 4) return same(n - 4, std::uint32_t{}) && same(0, std::uint32_t{});
        for (std::size_t i = 0; i < n; ++i)
            if (mine[i] != theirs[i]) return false;
        return true;
    }

    bool HoldsBlob() const { return IsBlobType(type); }
    // Bytes of the value: 4, 8, 1, the blob's length, or 0 for a valueless type.
    std::uint32_t ValueSize() const { return HoldsBlob() ? value.blob.length : ScalarBytes(type); }

    // The Store operations set the type and value only; the modified flag and
    // the bag's bookkeeping are the bag's business.

    // Stores a dword, qword or byte value (type 0, 3 or 4) and lets go of any buffer.
    void StoreScalar(std::int8_t newType, std::uint64_t scalar) {
        ReleaseBlob();
        type = newType;
        if (newType == kTypeDword) value.dword = static_cast<std::uint32_t>(scalar);
        else if (newType == kTypeQword) value.qword = scalar;
        else value.byte = static_cast<std::uint8_t>(scalar);
    }
    // Stores a string or binary value (type 1 or 2) of `size` bytes in a buffer of
    // exactly that size (none for 0). The new buffer is obtained before the old
    // one is given up, so a failure (kOutOfMemory for a size of 65,536 or more,
    // or no memory) leaves the entry exactly as it was; `data` may even point
    // into the old value.
    ResultCode StoreBlob(std::int8_t newType, const void* data, std::uint32_t size) {
        if (size > kMaxBagValueBytes) return kOutOfMemory;
        unsigned char* fresh = nullptr;
        if (size != 0) {
            fresh = static_cast<unsigned char*>(Allocate(size));
            if (fresh == nullptr) return kOutOfMemory;
            CopyBytes(fresh, data, size);
        }
        ReleaseBlob();
        type = newType;
        value.blob = {static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size), fresh};
        return kOk;
    }
    // Stores a type that carries no value (codes 5 to 127).
    void StoreValueless(std::int8_t newType) {
        ReleaseBlob();
        type = newType;
        value.qword = 0;
    }

    union {
        std::uint32_t dword;
        std::uint64_t qword;
        std::uint8_t byte;
        Blob blob;
    } value{.blob = {0, 0, nullptr}};
    std::int8_t type = kNoValueType;
    std::uint8_t modified = 1;
    // The name: its length in bytes and its units (the inline storage), side by
    // side as in the wire format, so that the writer copies both at once.
    struct InlineName {
        std::uint16_t length;
        char16 units[kInlineNameBytes / sizeof(char16)];
    };
    static_assert(offsetof(InlineName, units) == 2 && sizeof(InlineName) == 2 + kInlineNameBytes);
    InlineName name;  // the constructor sets the length only
    // HashName of the name once the bag indexes it, so that growing the index
    // hashes no name again; it fills what would be padding at the entry's end.
    std::uint32_t nameHash = 0;

private:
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
