#include "clientdll/bag/wire_format.h"

#include "clientdll/bag/entry_reader.h"
#include "clientdll/bag/entry_writer.h"
#include "clientdll/bag/name_bag.h"
#include "clientdll/frame/allocation.h"

#include <bit>

namespace attrclient {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Room the fast writer needs behind an entry's start: the length field, a
// whole inline name, the type byte and a whole qword.
constexpr std::size_t kFastWriteRoom = 2 + NameBagEntry::kInlineNameBytes + 1 + 8;

// Writes one entry with fixed-size copies of the name and the scalar value,
// which may run past the entry into bytes that the next entries overwrite.
// Used only while at least kFastWriteRoom bytes of the bag remain, so nothing
// after the bag is touched.
unsigned char* WriteEntryFast(unsigned char* out, const NameBagEntry& entry) {
    // Everything is read before anything is written: the compiler must
    // assume that a byte written may change the entry.
    const std::size_t nameField = 2u + entry.name.length;
    const std::int8_t type = entry.type;
    const std::uint8_t typeByte = TypeByte(entry);
    const auto value = entry.value;
    // The length field and the name lie side by side in the entry as on the
    // wire: one 16-byte move for names of up to 7 units, two overlapping
    // ones for longer names, each within the entry's 26 bytes.
    const auto* name = reinterpret_cast<const unsigned char*>(&entry.name);
    std::memcpy(out, name, 16);
    if (nameField > 16) std::memcpy(out + nameField - 16, name + nameField - 16, 16);
    out += nameField;
    *out++ = typeByte;
    if (IsBlobType(type)) {
        const std::uint16_t length = value.blob.length;
        std::memcpy(out, &length, 2);
        CopyBytes(out + 2, value.blob.buffer, length);
        return out + 2 + length;
    }
    // The scalars sit at the start of the value, so its first bytes are the
    // little-endian value whatever its width.
    std::memcpy(out, &value, 8);
    return out + ScalarBytes(type);
}

// Writes one entry exactly, byte by byte in order, with the shared writer;
// the buffer holds at least EntrySize bytes from `out`.
unsigned char* WriteEntry(unsigned char* out, const NameBagEntry& entry) {
    if (entry.HoldsBlob())
        return WriteWireEntry(out, entry.name.units, entry.name.length, entry.type, entry.modified != 0,
                              entry.value.blob.buffer, entry.value.blob.length);
    unsigned char scalar[8];
    ByteWriter(scalar).Write<std::uint64_t>(entry.type == kTypeDword ? entry.value.dword
                                            : entry.type == kTypeByte ? entry.value.byte
                                                                      : entry.value.qword);
    return WriteWireEntry(out, entry.name.units, entry.name.length, entry.type, entry.modified != 0, scalar,
                          ScalarBytes(entry.type));
}

// Fills a new entry from one read by the entry reader. kOutOfMemory when the
// value's buffer cannot be had.
inline ResultCode FillEntry(const WireEntry& wire, NameBagEntry& entry) {
    // The name's hash is taken when the bag is indexed.
    if (wire.nameRoom >= NameBagEntry::kInlineNameBytes) {
        // A fixed-size copy, all of it within the given bytes.
        std::memcpy(entry.name.units, wire.name, NameBagEntry::kInlineNameBytes);
        entry.name.length = wire.nameBytes;
    } else {
        entry.SetName(wire.name, wire.nameBytes, 0);
    }
    entry.modified = wire.modified ? 1 : 0;
    switch (wire.type) {
        case kTypeDword: entry.StoreScalar(wire.type, ByteReader::Load<std::uint32_t>(wire.value)); return kOk;
        case kTypeQword: entry.StoreScalar(wire.type, ByteReader::Load<std::uint64_t>(wire.value)); return kOk;
        case kTypeByte: entry.StoreScalar(wire.type, wire.value[0]); return kOk;
        case kTypeString:
        case kTypeBinary: return entry.StoreBlob(wire.type, wire.value, wire.size);
        default: entry.StoreValueless(wire.type); return kOk;
    }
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
    unsigned char* out = static_cast<unsigned char*>(buffer);
    WriteBagHeader(out, count_, maxItemSize_, static_cast<std::uint32_t>(payloadBytes_));
    out += kBagHeaderBytes;
    // The last place where the fast writer may start an entry; in the
    // header, before any entry, when the payload is shorter than its room.
    const unsigned char* const lastFast = payloadBytes_ >= kFastWriteRoom ? out + (payloadBytes_ - kFastWriteRoom) : out - 1;
    for (const BagLinks* links = head_.next; links != &head_; links = links->next) {
        const NameBagEntry& entry = EntryOf(*links);
        out = kLittleEndian && out <= lastFast ? WriteEntryFast(out, entry) : WriteEntry(out, entry);
    }
    return kOk;
}

ResultCode NameBag::Deserialize(const void* buffer, std::uint32_t size) {
    if (buffer == nullptr || size < kBagHeaderBytes) return kInvalidArg;
    Clear();
    EntryReader reader;
    ATTR_RETURN_IF_FAILED(reader.Open(buffer, size));
    // A count from outside is believed only as far as entries are read: no
    // memory is taken for it beforehand.
    const std::uint32_t entryCount = reader.entryCount();
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        NameBagEntry* entry = New<NameBagEntry>();
        if (entry == nullptr) return kOutOfMemory;
        WireEntry wire;
        ResultCode parsed = reader.Next(wire);
        if (Succeeded(parsed)) parsed = FillEntry(wire, *entry);
        if (Failed(parsed)) {
            Delete(entry);
            return parsed;
        }
        const std::uint32_t entrySize = wire.wireBytes();
        RaiseMaxItemSize(entrySize);
        AppendRead(*entry, entrySize);
    }
    return kOk;
}

}  // namespace attrclient
