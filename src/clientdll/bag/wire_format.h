// The "nbag" wire format: a 16-byte header, then the entries back to back,
// all integers little-endian, names and strings UTF-16LE without terminator.
#pragma once

#include "clientdll/bag/byte_cursor.h"
#include "clientdll/bag/name_bag_entry.h"
#include "clientdll/frame/result.h"

#include <cstdint>

namespace attrclient {

inline constexpr std::uint32_t kBagMagic = 0x6761626E;  // "nbag"
inline constexpr std::uint32_t kBagHeaderBytes = 16;
// Bit 7 of an entry's type byte is its modified flag, bits 0 to 6 its type code.
inline constexpr std::uint8_t kTypeByteModified = 0x80;
inline constexpr std::uint8_t kTypeByteCode = 0x7F;

// Bytes of a value of a dword, qword or byte type, 0 for the others.
constexpr std::uint32_t ScalarBytes(std::int8_t type) {
    return type == 0 ? 4 : type == 3 ? 8 : type == 4 ? 1 : 0;
}

// Bytes of one entry: name length field, name, type byte, value.
inline std::uint32_t EntrySize(const NameBagEntry& entry) {
    const std::uint32_t value = entry.HoldsBlob() ? 2u + entry.value.blob.length : ScalarBytes(entry.type);
    return 2u + entry.name.length + 1u + value;
}

inline std::uint8_t TypeByte(const NameBagEntry& entry) {
    const auto code = static_cast<std::uint8_t>(entry.type & kTypeByteCode);
    return entry.modified != 0 ? code | kTypeByteModified : code;
}

// The per-entry steps of the writer and the reader (WriteEntry, ParseEntry
// and ParseValue) live beside NameBag::Serialize and NameBag::Deserialize.

}  // namespace attrclient
