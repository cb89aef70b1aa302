// What a value's attribute holds when the value itself is a row of a
// database: a reference to that row. Inline values begin with their type byte
// (0 to 127); a reference begins with a byte no type has, so that a reader
// tells the two apart by the first byte, and a reader that knows no
// references takes one for no value at all.
//
//   0xFF, version 1, store id (16 bytes), row id (8), file identity (24)
//
// The store id names the database the row is in; the file identity is that
// of the file the attribute was written on, so a copy of the attribute on
// another file (cp -a) is known as such. Numbers are little-endian.
//
// A value kept by identity (its row keyed by the file's identity, client and
// name) on a file that takes attributes is marked by its attribute, which
// then holds
//
//   0xFF, version 2, the first 8 bytes of the store id
//
// The row is the value only while the mark is there: any later write of the
// name, through any store, and any removal of the attribute, by any means,
// ends it. The mark is no larger than a qword's attribute, so that it takes
// the place of most older values even where the room is full.
#pragma once

#include "refdriver/stores.h"

#include <cstddef>
#include <cstdint>

namespace attrclient::refdriver::posix {

inline constexpr unsigned char kReferenceTag = 0xFF;
inline constexpr std::size_t kStoreIdBytes = 16;
inline constexpr std::size_t kReferenceBytes = 2 + kStoreIdBytes + 8 + 24;

struct StoreId {
    unsigned char bytes[kStoreIdBytes] = {};
    bool operator==(const StoreId&) const = default;
};

struct ValueReference {
    StoreId store;
    std::int64_t row = 0;
    FileIdentity file;
};

// Writes the reference's kReferenceBytes.
void EncodeReference(const ValueReference& reference, unsigned char (&out)[kReferenceBytes]);

// Whether the content is a reference (the tag); false for an inline value.
inline bool IsReference(const unsigned char* content, std::size_t length) {
    return length >= 1 && content[0] == kReferenceTag;
}

// Reads a reference back; false for content of any other form.
bool DecodeReference(const unsigned char* content, std::size_t length, ValueReference* reference);

inline constexpr std::size_t kKeyedMarkStoreBytes = 8;
inline constexpr std::size_t kKeyedMarkBytes = 2 + kKeyedMarkStoreBytes;

void EncodeKeyedMark(const StoreId& store, unsigned char (&out)[kKeyedMarkBytes]);
// Whether the content is a mark; *store gets the part of the store id it holds.
bool DecodeKeyedMark(const unsigned char* content, std::size_t length, unsigned char (&store)[kKeyedMarkStoreBytes]);
// Whether a mark's part of a store id is that of `store`.
inline bool MarksStore(const unsigned char (&part)[kKeyedMarkStoreBytes], const StoreId& store) {
    for (std::size_t i = 0; i < kKeyedMarkStoreBytes; ++i)
        if (part[i] != store.bytes[i]) return false;
    return true;
}

}  // namespace attrclient::refdriver::posix
