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

// The per-entry steps of the writer live beside NameBag::Serialize; the
// reader is the shared EntryReader (entry_reader.h).

}  // namespace attrclient
