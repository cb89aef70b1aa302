#include "bag/wire_format.h"

#include "bag/name_bag.h"
#include "frame/allocation.h"

namespace attrclient {

namespace {

// Bytes of the value that follow the type byte.
std::uint32_t ValueBytes(const NameBagEntry& entry) {
    switch (entry.type) {
        case 0: return 4;
        case 1:
        case 2: return 2u + entry.value.blob.length;
        case 3: return 8;
        case 4: return 1;
        default: return 0;
    }
}

}  // namespace

std::uint32_t EntrySize(const NameBagEntry& entry) { return 2u + entry.name.Length + 1u + ValueBytes(entry); }

void WriteEntry(ByteWriter& writer, const NameBagEntry& entry) {
    writer.Write<std::uint16_t>(entry.name.Length);
    writer.WriteBytes(entry.inlineName, entry.name.Length);
    const auto code = static_cast<std::uint8_t>(entry.type & kTypeByteCode);
    writer.Write<std::uint8_t>(entry.modified != 0 ? code | kTypeByteModified : code);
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

ResultCode ParseValue(ByteReader& reader, NameBagEntry& entry) {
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

ResultCode ParseEntry(ByteReader& reader, NameBagEntry& entry) {
    std::uint16_t nameLength = 0;
    if (!reader.Read(nameLength)) return kBadFormat;
    if (nameLength % sizeof(char16) != 0 || nameLength > NameBagEntry::kInlineNameBytes) return kBadFormat;
    const unsigned char* name = reader.Take(nameLength);
    if (name == nullptr) return kBadFormat;
    entry.SetName(name, nameLength);
    return ParseValue(reader, entry);
}

// --- the bag's side ------------------------------------------------------------

std::uint64_t NameBag::PayloadBytes() const {
    std::uint64_t bytes = 0;
    for (const BagLinks* links = head_.next; links != &head_; links = links->next)
        bytes += EntrySize(*static_cast<const NameBagEntry*>(links));
    return bytes;
}

std::uint32_t NameBag::SerializedSize() {
    const std::uint64_t bytes = kBagHeaderBytes + PayloadBytes();
    // A bag too large for the format reports the largest size; Serialize refuses it.
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bytes);
}

ResultCode NameBag::Serialize(void* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return kInvalidArg;
    const std::uint64_t payload = PayloadBytes();
    if (size < kBagHeaderBytes + payload) return kMoreData;
    ByteWriter writer(buffer);
    writer.Write<std::uint32_t>(kBagMagic);
    writer.Write<std::uint32_t>(count_);
    writer.Write<std::uint32_t>(maxItemSize_);
    writer.Write<std::uint32_t>(static_cast<std::uint32_t>(payload));
    for (const BagLinks* links = head_.next; links != &head_; links = links->next)
        WriteEntry(writer, *static_cast<const NameBagEntry*>(links));
    return kOk;
}

ResultCode NameBag::Deserialize(const void* buffer, std::uint32_t size) {
    if (buffer == nullptr || size < kBagHeaderBytes) return kInvalidArg;
    Clear();
    ByteReader reader(buffer, size);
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
        RaiseMaxItemSize(EntrySize(*entry));
        Append(entry);
    }
    return kOk;
}

}  // namespace attrclient
