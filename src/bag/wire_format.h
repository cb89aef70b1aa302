// The "nbag" wire format: a 16-byte header, then the entries back to back,
// all integers little-endian, names and strings UTF-16LE without terminator.
#pragma once

#include "wire/byte_cursor.h"
#include "bag/name_bag_entry.h"
#include "wire/value_types.h"
#include "runtime/result.h"

#include <cstdint>

namespace attrclient {

// Bytes of one entry: name length field, name, type byte, value.
inline std::uint32_t EntrySize(const NameBagEntry& entry) {
    return WireEntryBytes(entry.name.length, entry.type, entry.HoldsBlob() ? entry.value.blob.length : 0);
}

inline std::uint8_t TypeByte(const NameBagEntry& entry) {
    const auto code = static_cast<std::uint8_t>(entry.type & kTypeByteCode);
    // The flag is 0 or 1: it becomes bit 7 with no test.
    static_assert(kTypeByteModified == 1u << 7);
    return static_cast<std::uint8_t>(code | entry.modified << 7);
}

// The per-entry steps of the writer live beside NameBag::Serialize; the
// reader is the shared EntryReader (entry_reader.h).

}  // namespace attrclient
