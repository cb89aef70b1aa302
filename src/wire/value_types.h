// The one vocabulary of bag values, shared by the bag, its wire format and
// the reference driver: the type codes, the bytes of each scalar type and the
// limits on names and values.
#pragma once

#include <cstdint>

namespace attrclient {

enum class BagValueType : std::int8_t { Dword = 0, String = 1, Binary = 2, Qword = 3, Byte = 4 };

// The same codes as plain numbers, as a type byte carries them. Codes 5 to
// 127 are valueless types: a name and a type, nothing else.
inline constexpr std::int8_t kTypeDword = static_cast<std::int8_t>(BagValueType::Dword);
inline constexpr std::int8_t kTypeString = static_cast<std::int8_t>(BagValueType::String);
inline constexpr std::int8_t kTypeBinary = static_cast<std::int8_t>(BagValueType::Binary);
inline constexpr std::int8_t kTypeQword = static_cast<std::int8_t>(BagValueType::Qword);
inline constexpr std::int8_t kTypeByte = static_cast<std::int8_t>(BagValueType::Byte);

// A name is at most 24 bytes, 12 UTF-16 units; a string or binary value at
// most 65,535 bytes, what its 16-bit length can say.
inline constexpr std::uint16_t kMaxBagNameBytes = 24;
inline constexpr std::uint32_t kMaxBagNameUnits = kMaxBagNameBytes / 2;
inline constexpr std::uint32_t kMaxBagValueBytes = 65535;

constexpr bool IsBlobType(std::int8_t type) { return type == kTypeString || type == kTypeBinary; }

// Whether `size` bytes are a well-formed value of `type` (scalars
// little-endian): what a store keeps and a reply carries.
constexpr bool IsStorableValue(std::int8_t type, std::uint32_t size) {
    switch (type) {
        case kTypeDword: return size == 4;
        case kTypeQword: return size == 8;
        case kTypeByte: return size == 1;
        case kTypeString:
        case kTypeBinary: return size <= kMaxBagValueBytes;
        default: return false;
    }
}

// Bytes of a value of a dword, qword or byte type, 0 for the others.
constexpr std::uint32_t ScalarBytes(std::int8_t type) {
    return type == kTypeDword ? 4 : type == kTypeQword ? 8 : type == kTypeByte ? 1 : 0;
}

// The wire format: a 16-byte header ("nbag", entry count, MaxItemSize,
// payload size), then the entries back to back, little-endian. Bit 7 of an
// entry's type byte is its modified flag, bits 0 to 6 its type code.
inline constexpr std::uint32_t kBagMagic = 0x6761626E;  // "nbag"
inline constexpr std::uint32_t kBagHeaderBytes = 16;
inline constexpr std::uint8_t kTypeByteModified = 0x80;
inline constexpr std::uint8_t kTypeByteCode = 0x7F;

// Bytes of one entry on the wire: name length field, name, type byte, value
// (with its 16-bit length for a string or binary value).
constexpr std::uint32_t WireEntryBytes(std::uint32_t nameBytes, std::int8_t type, std::uint32_t valueBytes) {
    return 2 + nameBytes + 1 + (IsBlobType(type) ? 2 + valueBytes : ScalarBytes(type));
}

}  // namespace attrclient
