// The "nbag" wire format: a 16-byte header, then the entries back to back,
// all integers little-endian, names and strings UTF-16LE without terminator.
#pragma once

#include "bag/byte_cursor.h"
#include "bag/name_bag_entry.h"
#include "frame/result.h"

#include <cstdint>

namespace attrclient {

inline constexpr std::uint32_t kBagMagic = 0x6761626E;  // "nbag"
inline constexpr std::uint32_t kBagHeaderBytes = 16;
// Bit 7 of an entry's type byte is its modified flag, bits 0 to 6 its type code.
inline constexpr std::uint8_t kTypeByteModified = 0x80;
inline constexpr std::uint8_t kTypeByteCode = 0x7F;

// Bytes of one entry: name length field, name, type byte, value.
std::uint32_t EntrySize(const NameBagEntry& entry);

// Writes one entry; the writer's buffer holds at least EntrySize bytes.
void WriteEntry(ByteWriter& writer, const NameBagEntry& entry);

// Reads one entry's name, type byte and value into a new entry. kBadFormat for
// a bad name length or bytes that are not all there, kOutOfMemory when the
// value's buffer cannot be had.
ResultCode ParseEntry(ByteReader& reader, NameBagEntry& entry);

// Reads the type byte and the value that follows it.
ResultCode ParseValue(ByteReader& reader, NameBagEntry& entry);

}  // namespace attrclient
