// The one writer of the wire format's header and entries, for the bag's
// Serialize, the library's query requests and the reference driver's replies
// alike, in three modes: exact, padded (fixed-size moves that may run past
// the entry) and in place (around a value read where the entry goes). The
// caller has measured the bytes beforehand (WireEntryBytes); nothing is
// checked here.
#pragma once

#include "wire/byte_cursor.h"
#include "wire/short_name.h"
#include "wire/value_types.h"
#include "platform/debug_check.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace attrclient {

// An entry's type byte: its code, and the modified flag as bit 7 with no test.
constexpr std::uint8_t EntryTypeByte(std::int8_t type, bool modified) {
    static_assert(kTypeByteModified == 1u << 7);
    return static_cast<std::uint8_t>((type & kTypeByteCode) | static_cast<unsigned>(modified) << 7);
}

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
    writer.Write<std::uint8_t>(EntryTypeByte(type, modified));
    if (IsBlobType(type)) writer.Write<std::uint16_t>(static_cast<std::uint16_t>(size));
    writer.WriteBytes(value, size);
    return writer.position();
}

// Bytes the padded mode may touch from an entry's start: the length field, a
// whole short name, the type byte and a whole qword.
inline constexpr std::size_t kPaddedEntryRoom = 2 + kShortNameBytes + 1 + 8;

// The padded mode, on little-endian machines: the same entry with fixed-size
// copies of the name and of a scalar, which may run up to kPaddedEntryRoom
// bytes past `at` into bytes that the next entries overwrite. `nameField` is
// the name's 16-bit length with its units right after it, as the wire lays
// them out, readable for 2 + kShortNameBytes bytes. A string or binary value
// is `blob`'s `blobLength` bytes; a scalar is the low bytes of `scalar`.
// `modified` is 0 or 1, which becomes bit 7 with no test. Everything but the
// name comes by value: read before anything is written, so that no write can
// change it.
inline unsigned char* WriteWireEntryPadded(unsigned char* at, const unsigned char* nameField, std::int8_t type,
                                           std::uint8_t modified, const void* blob, std::uint16_t blobLength,
                                           std::uint64_t scalar) {
    ATTR_DEBUG_CHECK(modified <= 1);
    static_assert(std::endian::native == std::endian::little);
    static_assert(2 + kShortNameBytes <= 2 * 16);
    std::uint16_t nameBytes;
    std::memcpy(&nameBytes, nameField, 2);
    ATTR_DEBUG_CHECK(nameBytes <= kShortNameBytes);
    const std::size_t field = 2u + nameBytes;
    // One 16-byte move for names of up to 7 units, two overlapping ones for
    // longer names, each within the field's 26 bytes.
    std::memcpy(at, nameField, 16);
    if (field > 16) std::memcpy(at + field - 16, nameField + field - 16, 16);
    at += field;
    *at++ = static_cast<std::uint8_t>((type & kTypeByteCode) | modified << 7);
    if (IsBlobType(type)) {
        std::memcpy(at, &blobLength, 2);
        CopyBytes(at + 2, blob, blobLength);
        return at + 2 + blobLength;
    }
    std::memcpy(at, &scalar, 8);
    return at + ScalarBytes(type);
}

// The in-place mode: a value is read, as a store keeps it (its type byte,
// then its bytes), to InPlaceValueOffset(nameBytes) past the entry's start,
// which lays it out as a string or binary entry whose 16-bit length ends in
// the stored type byte; CompleteEntryInPlace then writes the rest around it,
// and moves a scalar's bytes down over the length it has no use for.
constexpr std::uint32_t InPlaceValueOffset(std::uint32_t nameBytes) { return 2 + nameBytes + 2; }

// Returns the end of the entry.
inline unsigned char* CompleteEntryInPlace(unsigned char* at, const void* name, std::uint16_t nameBytes,
                                           std::int8_t type, bool modified, std::uint32_t size) {
    ATTR_DEBUG_CHECK(IsStorableValue(type, size));
    unsigned char* typeByte = at + sizeof(std::uint16_t) + nameBytes;
    if (IsBlobType(type)) ByteWriter(typeByte + 1).Write<std::uint16_t>(static_cast<std::uint16_t>(size));
    else std::memmove(typeByte + 1, typeByte + 3, size);
    *typeByte = EntryTypeByte(type, modified);
    ByteWriter(at).Write<std::uint16_t>(nameBytes);
    std::memcpy(at + sizeof(std::uint16_t), name, nameBytes);
    return at + WireEntryBytes(nameBytes, type, size);
}

}  // namespace attrclient
