#include "bag/wire_format.h"

#include "wire/entry_reader.h"
#include "wire/entry_writer.h"
#include "bag/name_bag.h"
#include "runtime/allocation.h"

#include <bit>

namespace attrclient {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Writes one entry with the writer's padded mode: its length field and name
// lie side by side in the entry as on the wire, and a scalar sits at the
// start of the value, so the value's first eight bytes are the little-endian
// scalar whatever its width. Used only while at least kPaddedEntryRoom bytes
// of the bag remain, so nothing after the bag is touched.
unsigned char* WriteEntryFast(unsigned char* out, const NameBagEntry& entry) {
    static_assert(sizeof(entry.value.qword) == 8 && sizeof(NameBagEntry::InlineName) == 2 + kShortNameBytes);
    // The whole value read at once, before anything is written.
    const auto value = entry.value;
    return WriteWireEntryPadded(out, reinterpret_cast<const unsigned char*>(&entry.name), entry.type,
                                entry.modified, value.blob.buffer, value.blob.length, value.qword);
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

// Makes an entry in `memory` from one read by the entry reader; `blob` is the
// copy of a non-empty string or binary value, null for any other or when the
// caller puts the copy in afterwards.
inline NameBagEntry* MakeReadEntry(void* memory, const WireEntry& wire, unsigned char* blob) {
    auto* entry = ::new (memory) NameBagEntry(NameBagEntry::Unfilled{});
    static_assert(sizeof(NameBagEntry::InlineName) == 2 + 24);
    if (kLittleEndian && wire.nameRoom >= NameBagEntry::kInlineNameBytes) {
        // The length field lies right before the name, side by side as in the
        // entry: two 16-byte moves, overlapping, all within the given bytes.
        auto* out = reinterpret_cast<unsigned char*>(&entry->name);
        std::memcpy(out, wire.name - 2, 16);
        std::memcpy(out + 10, wire.name + 8, 16);
        // Hashed when the bag is indexed or tagged.
        entry->nameHash = 0;
    } else {
        entry->SetName(wire.name, wire.nameBytes, 0);
    }
    entry->modified = wire.modified ? 1 : 0;
    entry->type = wire.type;
    if (IsBlobType(wire.type)) {
        entry->value.blob = {static_cast<std::uint16_t>(wire.size), static_cast<std::uint16_t>(wire.size), blob};
        return entry;
    }
    // A scalar fills the value's first eight bytes, zero beyond its own; a
    // valueless type leaves them all zero.
    std::uint64_t scalar = 0;
    switch (wire.type) {
        case kTypeDword: scalar = ByteReader::Load<std::uint32_t>(wire.value); break;
        case kTypeQword: scalar = ByteReader::Load<std::uint64_t>(wire.value); break;
        case kTypeByte: scalar = wire.value[0]; break;
        default: break;
    }
    entry->value.qword = scalar;
    return entry;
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
    const unsigned char* const lastFast = payloadBytes_ >= kPaddedEntryRoom ? out + (payloadBytes_ - kPaddedEntryRoom) : out - 1;
    for (const BagLinks* links = head_.next; links != &head_; links = links->next) {
        const NameBagEntry& entry = EntryOf(*links);
        out = kLittleEndian && out <= lastFast ? WriteEntryFast(out, entry) : WriteEntry(out, entry);
    }
    return kOk;
}

ResultCode NameBag::Deserialize(const void* buffer, std::uint32_t size) { return ReadEntries(buffer, size, nullptr); }

ResultCode NameBag::DeserializeTaking(const void* buffer, std::uint32_t size, DwordToTake& take) {
    ATTR_DEBUG_CHECK(take.name.Length <= kMaxBagNameBytes);
    return ReadEntries(buffer, size, &take);
}

ResultCode NameBag::ReadEntries(const void* buffer, std::uint32_t size, DwordToTake* take) {
    if (buffer == nullptr || size < kBagHeaderBytes) return kInvalidArg;
    Clear();
    EntryReader reader;
    ATTR_RETURN_IF_FAILED(reader.Open(buffer, size));
    // A count from outside is believed only as far as entries are read: no
    // memory is taken for it beforehand. The list's tail and the bag's counts
    // live in locals while the entries are read, and are stored once, at the
    // end or at a failure, so the bag then holds the entries read so far.
    const std::uint32_t entryCount = reader.entryCount();
    BagLinks* tail = &head_;
    std::uint32_t count = 0;
    std::uint32_t maxItemSize = 0;
    std::uint64_t payloadBytes = 0;
    // The memory of the entry taken out serves the next entry.
    void* spare = nullptr;
    // The length of the name to take out while none is found, and then one
    // no name has: each entry costs one comparison of lengths.
    constexpr std::uint32_t kNoName = 0x10000;
    std::uint32_t takenLength = take != nullptr ? take->name.Length : kNoName;
    ResultCode result = kOk;
    for (std::uint32_t read = 0; read < entryCount; ++read) {
        // The entry's memory first, then its bytes, then its value's copy.
        void* memory = spare != nullptr ? spare : Allocate(sizeof(NameBagEntry));
        spare = nullptr;
        if (memory == nullptr) {
            result = kOutOfMemory;
            break;
        }
        WireEntry wire;
        result = reader.Next(wire);
        if (Failed(result)) {
            Free(memory);
            break;
        }
        const std::uint32_t entrySize = wire.wireBytes();
        if (wire.nameBytes == takenLength && wire.NameIs(take->name.Buffer, take->name.Length)) {
            takenLength = kNoName;
            if (wire.type == kTypeDword) {
                take->value = wire.Dword();
                take->result = kOk;
                if (entrySize > maxItemSize) maxItemSize = entrySize;
                spare = memory;
                continue;
            }
            take->result = kTypeMismatch;
        }
        // Made before its value's copy, so that only the entry and where the
        // value lies are kept across the allocation.
        NameBagEntry* entry = MakeReadEntry(memory, wire, nullptr);
        if (IsBlobType(wire.type) && wire.size != 0) {
            const unsigned char* const bytes = wire.value;
            const std::uint32_t length = wire.size;
            auto* blob = static_cast<unsigned char*>(Allocate(length));
            if (blob == nullptr) {
                // Nothing of its own yet: its memory is all there is to give back.
                Free(memory);
                result = kOutOfMemory;
                break;
            }
            CopyBytes(blob, bytes, length);
            entry->value.blob.buffer = blob;
        }
        lookup_.Read(count, entry);
        ++count;
        entry->prev = tail;
        tail->next = entry;
        tail = entry;
        payloadBytes += entrySize;
        if (entrySize > maxItemSize) maxItemSize = entrySize;
    }
    Free(spare);
    tail->next = &head_;
    head_.prev = tail;
    count_ = count;
    lookup_.ReadAll(head_, count);
    maxItemSize_ = maxItemSize;
    payloadBytes_ = payloadBytes;
    return result;
}

}  // namespace attrclient
