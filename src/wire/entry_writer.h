// The one writer of the wire format's header and entries, for the bag's
// Serialize and the reference driver's replies alike. The caller has
// measured the bytes beforehand (WireEntryBytes); nothing is checked here.
#pragma once

#include "wire/byte_cursor.h"
#include "wire/value_types.h"

#include <cstdint>

namespace attrclient {

inline void WriteBagHeader(unsigned char* at, std::uint32_t entryCount, std::uint32_t maxItemSize,
                           std::uint32_t payloadBytes) {
    ByteWriter header(at);
    header.Write<std::uint32_t>(kBagMagic);
    header.Write<std::uint32_t>(entryCount);
    header.Write<std::uint32_t>(maxItemSize);
    header.Write<std::uint32_t>(payloadBytes);
}

// Writes one entry: the name's length and units, the type byte (code and
// modified flag), then `size` bytes of value, with a 16-bit length before
// them for a string or binary value; a scalar's bytes are little-endian.
// Returns the end of the entry.
inline unsigned char* WriteWireEntry(unsigned char* at, const void* name, std::uint16_t nameBytes, std::int8_t type,
                                     bool modified, const void* value, std::uint32_t size) {
    ByteWriter writer(at);
    writer.Write<std::uint16_t>(nameBytes);
    writer.WriteBytes(name, nameBytes);
    const auto code = static_cast<std::uint8_t>(type & kTypeByteCode);
    writer.Write<std::uint8_t>(modified ? code | kTypeByteModified : code);
    if (IsBlobType(type)) writer.Write<std::uint16_t>(static_cast<std::uint16_t>(size));
    writer.WriteBytes(value, size);
    return writer.position();
}

}  // namespace attrclient
