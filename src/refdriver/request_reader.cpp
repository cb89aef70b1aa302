#include "refdriver/request_reader.h"

#include "clientdll/bag/entry_reader.h"
#include "clientdll/bag/name_index.h"
#include "refdriver/stores.h"

#include <cstring>

namespace attrclient::refdriver {
namespace {

// The smallest entry: a name length of 0 and a valueless type byte.
constexpr std::uint32_t kSmallestEntryBytes = 3;

// Requests of up to this many entries are searched without a table.
constexpr std::uint32_t kMostUntabled = 16;

std::uint32_t HashOf(Units name) { return HashName(name.data, static_cast<std::uint16_t>(name.bytes())); }

}  // namespace

std::uint32_t* RequestReader::SlotOf(Units name, std::uint32_t hash) {
    for (std::uint32_t at = hash & mask_;; at = (at + 1) & mask_) {
        std::uint32_t& slot = slots_[at];
        if (slot == 0 || NameUnitsEqual(entries_[slot - 1].name(), name)) return &slot;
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
    // the check of repeated names and the lookups after it: both in linear
    // time. A few are compared pair by pair, which is quicker than a hash.
    const bool tabled = entryCount > kMostUntabled;
    std::uint32_t slots = 16;
    while (slots < entryCount * 2) slots *= 2;
    if (!entries_.Reserve(entryCount) || (tabled && !slots_.Reserve(slots))) return kOutOfMemory;
    if (tabled) std::memset(slots_.data(), 0, sizeof(std::uint32_t) * slots);
    mask_ = tabled ? slots - 1 : 0;
    // Taken once: the stores into the entries could alias the array's own fields.
    RequestEntry* const entries = entries_.data();
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        WireEntry wire;
        if (Failed(reader.Next(wire))) return kBadFormat;
        RequestEntry& entry = entries[i];
        // A fixed-size copy where the bytes reach that far, which needs no call.
        if (wire.nameRoom >= sizeof entry.units) std::memcpy(entry.units, wire.name, sizeof entry.units);
        else if (wire.nameBytes != 0) std::memcpy(entry.units, wire.name, wire.nameBytes);
        entry.nameUnits = wire.nameBytes / sizeof(char16);
        entry.type = wire.type;
        entry.modified = wire.modified;
        entry.size = wire.size;
        entry.value = wire.value;
        if (!tabled) {
            for (std::uint32_t j = 0; j < i; ++j)
                if (NameUnitsEqual(entries[j].name(), entry.name())) return kBadFormat;
            continue;
        }
        std::uint32_t* slot = SlotOf(entry.name(), HashOf(entry.name()));
        if (*slot != 0) return kBadFormat;
        *slot = i + 1;
    }
    count_ = entryCount;
    return kOk;
}

const RequestEntry* RequestReader::Find(const CountedString& key) {
    const Units name = UnitsOf(key);
    RequestEntry* const entries = entries_.data();
    if (count_ <= kMostUntabled) {
        for (std::uint32_t i = 0, n = count_; i < n; ++i)
            if (NameUnitsEqual(entries[i].name(), name)) return &entries[i];
        return nullptr;
    }
    const std::uint32_t slot = *SlotOf(name, HashOf(name));
    return slot != 0 ? &entries[slot - 1] : nullptr;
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

bool RequestReader::GetText(const CountedString& key, UnitsCopy& text, ResultCode* failure) {
    *failure = kOk;
    const RequestEntry* entry = Find(key);
    if (entry == nullptr || entry->type != kTypeString || entry->size % sizeof(char16) != 0) return false;
    if (!text.Assign(entry->value, entry->size / sizeof(char16))) *failure = kOutOfMemory;
    return Succeeded(*failure);
}

}  // namespace attrclient::refdriver
