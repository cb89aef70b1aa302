#include "clientdll/bag/wire_format.h"

#include "clientdll/bag/name_bag.h"
#include "clientdll/frame/allocation.h"

#include <bit>

namespace attrclient {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Room the fast writer needs behind an entry's start: the length field, a
// whole inline name, the type byte and a whole qword.
constexpr std::size_t kFastWriteRoom = 2 + NameBagEntry::kInlineNameBytes + 1 + 8;

// Copies n bytes with fixed-size moves that read only [source, source + n),
// the last one overlapping the one before; small values need no call.
inline void CopyValue(unsigned char* out, const unsigned char* source, std::size_t n) {
    if (n >= 16) {
        std::size_t done = 0;
        for (; done + 16 < n; done += 16) std::memcpy(out + done, source + done, 16);
        std::memcpy(out + n - 16, source + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(out, source, 8);
        std::memcpy(out + n - 8, source + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, source, 4);
        std::memcpy(out + n - 4, source + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = source[i];
    }
}

// Writes one entry with fixed-size copies of the name and the scalar value,
// which may run past the entry into bytes that the next entries overwrite.
// Used only while at least kFastWriteRoom bytes of the bag remain, so nothing
// after the bag is touched.
unsigned char* WriteEntryFast(unsigned char* out, const NameBagEntry& entry) {
    // The length field and the name lie side by side in the entry as on the
    // wire: one 16-byte move for names of up to 7 units, two overlapping
    // ones for longer names, each within the entry's 26 bytes.
    const std::size_t nameField = 2u + entry.name.length;
    const auto* name = reinterpret_cast<const unsigned char*>(&entry.name);
    std::memcpy(out, name, 16);
    if (nameField > 16) std::memcpy(out + nameField - 16, name + nameField - 16, 16);
    out += nameField;
    *out++ = TypeByte(entry);
    if (entry.HoldsBlob()) {
        const std::uint16_t length = entry.value.blob.length;
        std::memcpy(out, &length, 2);
        CopyValue(out + 2, entry.value.blob.buffer, length);
        return out + 2 + length;
    }
    // The scalars sit at the start of the value, so its first bytes are the
    // little-endian value whatever its width.
    std::memcpy(out, &entry.value, 8);
    return out + ScalarBytes(entry.type);
}

// Writes one entry exactly, byte by byte in order; the writer's buffer holds
// at least EntrySize bytes.
void WriteEntry(ByteWriter& writer, const NameBagEntry& entry) {
    writer.Write<std::uint16_t>(entry.name.length);
    writer.WriteBytes(entry.name.units, entry.name.length);
    writer.Write<std::uint8_t>(TypeByte(entry));
    switch (entry.type) {
        case 0: writer.Write<std::uint32_t>(entry.value.dword); break;
        case 1:
        case 2:
            writer.Write<std::uint16_t>(entry.value.blob.length);
            writer.WriteBytes(entry.value.blob.buffer, entry.value.blob.length);
            break;
        case 3: writer.Write<std::uint64_t>(entry.value.qword); break;
        case 4: writer.Write<std::uint8_t>(entry.value.byte); break;
        default: break;
    }
}

// Reads the type byte and the value that follows it.
inline ResultCode ParseValue(ByteReader& reader, NameBagEntry& entry) {
    std::uint8_t typeByte = 0;
    if (!reader.Read(typeByte)) return kBadFormat;
    const auto type = static_cast<std::int8_t>(typeByte & kTypeByteCode);
    entry.modified = (typeByte & kTypeByteModified) != 0 ? 1 : 0;
    switch (type) {
        case 0: {
            std::uint32_t dword = 0;
            if (!reader.Read(dword)) return kBadFormat;
            entry.StoreScalar(type, dword);
            return kOk;
        }
        case 3: {
            std::uint64_t qword = 0;
            if (!reader.Read(qword)) return kBadFormat;
            entry.StoreScalar(type, qword);
            return kOk;
        }
        case 4: {
            std::uint8_t byte = 0;
            if (!reader.Read(byte)) return kBadFormat;
            entry.StoreScalar(type, byte);
            return kOk;
        }
        case 1:
        case 2: {
            std::uint16_t length = 0;
            if (!reader.Read(length)) return kBadFormat;
            const unsigned char* bytes = reader.Take(length);
            if (bytes == nullptr) return kBadFormat;
            return entry.StoreBlob(type, bytes, length);
        }
        default:
            entry.StoreValueless(type);
            return kOk;
    }
}

// Reads one entry's name, type byte and value into a new entry. kBadFormat for
// a bad name length or bytes that are not all there, kOutOfMemory when the
// value's buffer cannot be had.
inline ResultCode ParseEntry(ByteReader& reader, NameBagEntry& entry) {
    std::uint16_t nameLength = 0;
    if (!reader.Read(nameLength)) return kBadFormat;
    if (nameLength % sizeof(char16) != 0 || nameLength > NameBagEntry::kInlineNameBytes) return kBadFormat;
    const std::size_t available = reader.remaining();
    const unsigned char* name = reader.Take(nameLength);
    if (name == nullptr) return kBadFormat;
    if (available >= NameBagEntry::kInlineNameBytes) {
        // A fixed-size copy, all of it within the given bytes.
        std::memcpy(entry.name.units, name, NameBagEntry::kInlineNameBytes);
        entry.name.length = nameLength;
    } else {
        entry.SetName(name, nameLength);
    }
    return ParseValue(reader, entry);
}

}  // namespace

// --- the bag's side ------------------------------------------------------------

std::uint32_t NameBag::SerializedSize() {
    const std::uint64_t bytes = kBagHeaderBytes + payloadBytes_;
    // A bag too large for the format reports the largest size; Serialize refuses it.
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bytes);
}

ResultCode NameBag::Serialize(void* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return kInvalidArg;
    if (size < kBagHeaderBytes + payloadBytes_) return kMoreData;
    ByteWriter header(buffer);
    header.Write<std::uint32_t>(kBagMagic);
    header.Write<std::uint32_t>(count_);
    header.Write<std::uint32_t>(maxItemSize_);
    header.Write<std::uint32_t>(static_cast<std::uint32_t>(payloadBytes_));
    unsigned char* out = header.position();
    unsigned char* const end = out + payloadBytes_;
    for (const BagLinks* links = head_.next; links != &head_; links = links->next) {
        const NameBagEntry& entry = EntryOf(*links);
        if (kLittleEndian && static_cast<std::size_t>(end - out) >= kFastWriteRoom) {
            out = WriteEntryFast(out, entry);
        } else {
            ByteWriter writer(out);
            WriteEntry(writer, entry);
            out = writer.position();
        }
    }
    return kOk;
}

ResultCode NameBag::Deserialize(const void* buffer, std::uint32_t size) {
    if (buffer == nullptr || size < kBagHeaderBytes) return kInvalidArg;
    Clear();
    ByteReader reader(buffer, size);
    // The four header fields fit in the 16 bytes checked above.
    std::uint32_t magic = 0, entryCount = 0, ignoredMaxItemSize = 0, payloadSize = 0;
    reader.Read(magic);
    reader.Read(entryCount);
    reader.Read(ignoredMaxItemSize);
    reader.Read(payloadSize);
    if (magic != kBagMagic) return kBadFormat;
    // Only an upper bound: the entries are read by count, each within the size.
    if (payloadSize > reader.remaining()) return kBadFormat;
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        NameBagEntry* entry = New<NameBagEntry>();
        if (entry == nullptr) return kOutOfMemory;
        const ResultCode parsed = ParseEntry(reader, *entry);
        if (Failed(parsed)) {
            Delete(entry);
            return parsed;
        }
        const std::uint32_t entrySize = EntrySize(*entry);
        RaiseMaxItemSize(entrySize);
        payloadBytes_ += entrySize;
        Append(*entry);
    }
    return kOk;
}

}  // namespace attrclient
