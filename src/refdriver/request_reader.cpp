#include "refdriver/request_reader.h"

#include "wire/entry_reader.h"
#include "refdriver/stores.h"

#include <bit>
#include <cstring>

namespace attrclient::refdriver {
namespace {

// The smallest entry: a name length of 0 and a valueless type byte.
constexpr std::uint32_t kSmallestEntryBytes = 3;

// The fingerprint spread by one multiplication: the top bits of the product,
// which every bit of the fingerprint reaches, give the first slot.
std::uint32_t FirstSlot(const NameKey& key, std::uint32_t shift) {
    return static_cast<std::uint32_t>((key.print * 0x9E3779B97F4A7C15ull) >> shift);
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

std::uint32_t* RequestReader::SlotOf(const NameKey& key) {
    for (std::uint32_t at = FirstSlot(key, shift_);; at = (at + 1) & mask_) {
        std::uint32_t& slot = slots_[at];
        if (slot == 0 || entries_[slot - 1].Is(key)) return &slot;
    }
}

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
    std::uint32_t slots = 16;
    while (slots < entryCount * 2) slots *= 2;
    if (!entries_.Reserve(entryCount) || (tabled && !slots_.Reserve(slots))) return kOutOfMemory;
    if (tabled) {
        std::memset(slots_.data(), 0, sizeof(std::uint32_t) * slots);
        mask_ = slots - 1;
        shift_ = 64 - static_cast<std::uint32_t>(std::countr_zero(slots));
    }
    // Taken once: the stores into the entries could alias the array's own fields.
    RequestEntry* const entries = entries_.data();
    // Without a table: a bit for each fingerprint seen, so that only a name
    // whose bit is set already is compared with the names before it.
    std::uint64_t seen = 0;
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
        if (!tabled) {
            const std::uint64_t bit = std::uint64_t{1} << ((key.print * 0x9E3779B97F4A7C15ull) >> 58);
            if ((seen & bit) != 0) {
                for (std::uint32_t j = 0; j < i; ++j)
                    if (entries[j].Is(key)) return kBadFormat;
            }
            seen |= bit;
            continue;
        }
        std::uint32_t* slot = SlotOf(key);
        if (*slot != 0) return kBadFormat;
        *slot = i + 1;
    }
    count_ = entryCount;
    return kOk;
}

const RequestEntry* RequestReader::FindTabled(const NameKey& key) {
    const std::uint32_t slot = *SlotOf(key);
    return slot != 0 ? &entries_[slot - 1] : nullptr;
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
