// The one reader of the wire format: checks the header, then hands out the
// entries one by one where they lie, copying nothing. Every check compares a
// length with what remains, so no length from the bytes is ever added to an
// offset; a step that fails leaves the reader where it was.
//
// The bag's Deserialize, the reference driver's request reader and the
// Windows driver host all read through it; each adds its own rules (the
// driver refuses repeated names and bounds the work of a request).
#pragma once

#include "wire/byte_cursor.h"
#include "wire/value_types.h"
#include "runtime/result.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace attrclient {

// One entry in the bytes read.
struct WireEntry {
    // nameBytes bytes of UTF-16LE units, at any address, right behind their
    // 16-bit length as the bytes read hold it.
    const unsigned char* name;
    std::uint16_t nameBytes;    // even, at most kMaxBagNameBytes
    // Bytes from the name to the end of the buffer: at least nameBytes, so a
    // reader may copy a whole inline name at once when it is at least 24.
    std::size_t nameRoom;
    std::int8_t type;           // 0 to 127
    bool modified;
    const unsigned char* value;  // size bytes; a scalar little-endian
    std::uint32_t size;

    std::uint32_t wireBytes() const { return WireEntryBytes(nameBytes, type, size); }
    // The scalar of a dword entry.
    std::uint32_t Dword() const { return ByteReader::Load<std::uint32_t>(value); }
    bool NameIs(const void* units, std::uint16_t bytes) const {
        return nameBytes == bytes && (bytes == 0 || std::memcmp(name, units, bytes) == 0);
    }
};

class EntryReader {
public:
    // kInvalidArg for a null buffer or fewer than 16 bytes; kBadFormat for a
    // wrong magic or a payload size beyond the bytes after the header. The
    // header's MaxItemSize is not looked at.
    ResultCode Open(const void* bytes, std::uint32_t size) {
        if (bytes == nullptr || size < kBagHeaderBytes) return kInvalidArg;
        ByteReader reader(bytes, size);
        std::uint32_t magic = 0, ignoredMaxItemSize = 0, payloadSize = 0;
        reader.Read(magic);
        reader.Read(count_);
        reader.Read(ignoredMaxItemSize);
        reader.Read(payloadSize);
        if (magic != kBagMagic) return kBadFormat;
        // Only an upper bound: the entries are read by count, each within the size.
        if (payloadSize > reader.remaining()) return kBadFormat;
        reader_ = reader;
        return kOk;
    }

    // The header's entry count, however many entries the bytes really hold.
    std::uint32_t entryCount() const { return count_; }
    std::size_t remaining() const { return reader_.remaining(); }

    // The next entry; kBadFormat for an odd name length or one above 24, or
    // an entry that runs past the end.
    ResultCode Next(WireEntry& entry) {
        // While the longest head an entry can have (length field, a whole
        // name, type byte, value length) lies within the bytes, its fields
        // are read with no checks and one check bounds the value; only the
        // last few entries of a buffer take the checked way.
        if (reader_.remaining() >= kLongestEntryHead) return NextWithRoom(entry);
        return NextNearEnd(entry);
    }

private:
    static constexpr std::size_t kLongestEntryHead = 2 + kMaxBagNameBytes + 1 + 2;

    ResultCode NextWithRoom(WireEntry& entry) {
        const unsigned char* const at = reader_.position();
        const std::size_t remaining = reader_.remaining();
        const auto nameBytes = ByteReader::Load<std::uint16_t>(at);
        // Rotated, an odd length has its top bit set and an even one is
        // halved: one comparison refuses both kinds of bad length.
        if (std::rotr(nameBytes, 1) > kMaxBagNameBytes / 2) return kBadFormat;
        const std::uint8_t typeByte = at[2 + nameBytes];
        const auto type = static_cast<std::int8_t>(typeByte & kTypeByteCode);
        std::size_t head = 2u + nameBytes + 1u;
        std::uint32_t size = ScalarBytes(type);
        if (IsBlobType(type)) {
            size = ByteReader::Load<std::uint16_t>(at + head);
            head += 2;
        }
        if (size > remaining - head) return kBadFormat;
        entry = WireEntry{at + 2, nameBytes, remaining - 2, type, (typeByte & kTypeByteModified) != 0, at + head, size};
        reader_.SkipChecked(head + size);
        return kOk;
    }

    ResultCode NextNearEnd(WireEntry& entry) {
        ByteReader reader = reader_;
        std::uint16_t nameBytes = 0;
        std::uint8_t typeByte = 0;
        if (!reader.Read(nameBytes) || nameBytes % 2 != 0 || nameBytes > kMaxBagNameBytes) return kBadFormat;
        const std::size_t nameRoom = reader.remaining();
        const unsigned char* name = reader.Take(nameBytes);
        if (name == nullptr || !reader.Read(typeByte)) return kBadFormat;
        const auto type = static_cast<std::int8_t>(typeByte & kTypeByteCode);
        std::uint32_t size = ScalarBytes(type);
        if (IsBlobType(type)) {
            std::uint16_t length = 0;
            if (!reader.Read(length)) return kBadFormat;
            size = length;
        }
        const unsigned char* value = reader.Take(size);
        if (value == nullptr) return kBadFormat;
        entry = WireEntry{name, nameBytes, nameRoom, type, (typeByte & kTypeByteModified) != 0, value, size};
        reader_ = reader;
        return kOk;
    }

    ByteReader reader_{nullptr, 0};
    std::uint32_t count_ = 0;
};

}  // namespace attrclient
