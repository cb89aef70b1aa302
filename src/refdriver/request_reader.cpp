#include "refdriver/request_reader.h"

#include "wire/entry_reader.h"
#include "refdriver/stores.h"

#include <bit>
#include <cstring>

namespace attrclient::refdriver {
namespace {

// The smallest entry: a name length of 0 and a valueless type byte.
constexpr std::uint32_t kSmallestEntryBytes = 3;

// The fingerprint spread by one multiplication into the table's hash: the
// top half of the product, which every bit of the fingerprint reaches.
std::uint32_t TableHash(const NameKey& key) {
    return static_cast<std::uint32_t>((key.print * 0x9E3779B97F4A7C15ull) >> 32);
}

// The key of a name given at run time, its whole units; one above 12 units
// names no entry.
bool KeyOf(const CountedString& name, NameKey* key) {
    const std::uint32_t units = name.Length / sizeof(char16);
    if (units > kMaxValueNameUnits) return false;
    const std::uint32_t bytes = units * sizeof(char16);
    LoadShortName(name.Buffer, bytes, bytes, key->words);
    key->units = units;
    key->print = ShortNameFingerprint(key->words, key->units);
    return true;
}

}  // namespace

ResultCode RequestReader::Parse(const void* bytes, std::uint32_t size) {
    count_ = 0;
    EntryReader reader;
    ATTR_RETURN_IF_FAILED(reader.Open(bytes, size));
    const std::uint32_t entryCount = reader.entryCount();
    // A count the bytes cannot hold fails before room is made for it.
    if (entryCount > reader.remaining() / kSmallestEntryBytes || entryCount > kMaxRequestEntries) return kBadFormat;
    // Beyond a few entries the names go into a table at most half full, for
    // the check of repeated names and the lookups after it: both in linear time.
    const bool tabled = entryCount > kMostUntabled;
    if (!entries_.Reserve(entryCount) || (tabled && !table_.Reset(entryCount))) return kOutOfMemory;
    // Taken once: the stores into the entries could alias the array's own fields.
    RequestEntry* const entries = entries_.data();
    // Without a table, only a name whose hash's class was seen already is
    // compared with the names before it.
    SeenHashes seen;
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        WireEntry wire;
        if (Failed(reader.Next(wire))) return kBadFormat;
        RequestEntry& entry = entries[i];
        NameKey key;
        LoadShortName(wire.name, wire.nameBytes, wire.nameRoom, key.words);
        std::memcpy(entry.units, key.words, sizeof entry.units);
        key.units = wire.nameBytes / sizeof(char16);
        key.print = ShortNameFingerprint(key.words, key.units);
        entry.nameUnits = key.units;
        entry.type = wire.type;
        entry.modified = wire.modified;
        entry.size = wire.size;
        entry.value = wire.value;
        entry.print = key.print;
        const std::uint32_t hash = TableHash(key);
        if (!tabled) {
            if (seen.TestAndSet(hash)) {
                for (std::uint32_t j = 0; j < i; ++j)
                    if (entries[j].Is(key)) return kBadFormat;
            }
            continue;
        }
        const auto probe = table_.Find(hash, [&](std::uint32_t index) { return entries[index].Is(key); });
        if (probe.found) return kBadFormat;
        table_.Fill(probe.slot, hash, i);
    }
    count_ = entryCount;
    return kOk;
}

const RequestEntry* RequestReader::FindTabled(const NameKey& key) {
    const RequestEntry* const entries = entries_.data();
    const auto probe = table_.Find(TableHash(key), [&](std::uint32_t index) { return entries[index].Is(key); });
    return probe.found ? &entries[table_.ValueAt(probe.slot)] : nullptr;
}

const RequestEntry* RequestReader::Find(const CountedString& name) {
    NameKey key;
    return KeyOf(name, &key) ? Find(key) : nullptr;
}

bool RequestReader::GetDword(const CountedString& name, std::uint32_t* value) {
    NameKey key;
    return KeyOf(name, &key) && GetDword(key, value);
}

bool RequestReader::GetText(const CountedString& key, Text& text, ResultCode* failure) {
    *failure = kOk;
    const RequestEntry* entry = Find(key);
    if (entry == nullptr || entry->type != kTypeString || entry->size % sizeof(char16) != 0) return false;
    // Text copies the units with memcpy: the bytes may lie at any address.
    *failure = text.Assign(reinterpret_cast<const char16*>(entry->value), entry->size / sizeof(char16));
    return Succeeded(*failure);
}

bool RequestReader::GetText(const CountedString& name, UnitsCopy& text, ResultCode* failure) {
    *failure = kOk;
    NameKey key;
    return KeyOf(name, &key) && GetText(key, text, failure);
}

}  // namespace attrclient::refdriver
