#include "refdriver/request_reader.h"

#include "clientdll/bag/byte_cursor.h"
#include "clientdll/bag/wire_format.h"
#include "refdriver/stores.h"

#include <cstring>

namespace attrclient::refdriver {
namespace {

// The smallest entry: a name length of 0 and a valueless type byte.
constexpr std::uint32_t kSmallestEntryBytes = 3;

// Reads one entry as the library's reader does, without copying its value.
bool ReadEntry(ByteReader& reader, RequestEntry& entry) {
    std::uint16_t nameLength = 0;
    std::uint8_t typeByte = 0;
    if (!reader.Read(nameLength) || nameLength % sizeof(char16) != 0 || nameLength > sizeof entry.units) return false;
    if (!reader.ReadBytes(entry.units, nameLength) || !reader.Read(typeByte)) return false;
    entry.nameUnits = nameLength / sizeof(char16);
    entry.type = static_cast<std::int8_t>(typeByte & kTypeByteCode);
    entry.modified = (typeByte & kTypeByteModified) != 0;
    std::uint16_t length = 0;
    switch (entry.type) {
        case kTypeString:
        case kTypeBinary:
            if (!reader.Read(length)) return false;
            entry.size = length;
            break;
        default: entry.size = ScalarBytes(entry.type); break;
    }
    entry.value = reader.Take(entry.size);
    return entry.value != nullptr;
}

}  // namespace

ResultCode RequestReader::Parse(const void* bytes, std::uint32_t size) {
    count_ = 0;
    if (bytes == nullptr || size < kBagHeaderBytes) return kInvalidArg;
    ByteReader reader(bytes, size);
    std::uint32_t magic = 0, entryCount = 0, ignoredMaxItemSize = 0, payloadSize = 0;
    reader.Read(magic);
    reader.Read(entryCount);
    reader.Read(ignoredMaxItemSize);
    reader.Read(payloadSize);
    if (magic != kBagMagic || payloadSize > reader.remaining()) return kBadFormat;
    // A count the bytes cannot hold fails before room is made for it.
    if (entryCount > reader.remaining() / kSmallestEntryBytes || entryCount > kMaxRequestEntries) return kBadFormat;
    if (!entries_.Reserve(entryCount)) return kOutOfMemory;
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        RequestEntry& entry = entries_[i];
        if (!ReadEntry(reader, entry)) return kBadFormat;
        for (std::uint32_t j = 0; j < i; ++j)
            if (UnitsEqual(entries_[j].name(), entry.name())) return kBadFormat;
    }
    count_ = entryCount;
    return kOk;
}

const RequestEntry* RequestReader::Find(const CountedString& key) {
    const Units name = UnitsOf(key);
    for (std::uint32_t i = 0; i < count_; ++i)
        if (UnitsEqual(entries_[i].name(), name)) return &entries_[i];
    return nullptr;
}

bool RequestReader::GetDword(const CountedString& key, std::uint32_t* value) {
    const RequestEntry* entry = Find(key);
    if (entry == nullptr || entry->type != kTypeDword) return false;
    *value = ByteReader::Load<std::uint32_t>(entry->value);
    return true;
}

bool RequestReader::GetText(const CountedString& key, Text& text, ResultCode* failure) {
    *failure = kOk;
    const RequestEntry* entry = Find(key);
    if (entry == nullptr || entry->type != kTypeString || entry->size % sizeof(char16) != 0) return false;
    // Text copies the units with memcpy: the bytes may lie at any address.
    *failure = text.Assign(reinterpret_cast<const char16*>(entry->value), entry->size / sizeof(char16));
    return Succeeded(*failure);
}

}  // namespace attrclient::refdriver
