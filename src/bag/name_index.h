// The index beside a bag's list: its names in an open-addressing hash table
// (linear probing, at most half full), each mapped to the first entry of that
// name in list order, so that a lookup costs the same at any size. The list
// stays the bag's one record of order and content; the index only finds.
#pragma once

#include "runtime/counted_string.h"
#include "bag/name_bag_entry.h"
#include "bag/name_table.h"
#include "platform/debug_check.h"
#include "wire/short_name.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace attrclient {

// The bag's hash of a name: the wire's hash of short names.
inline std::uint32_t HashName(const void* bytes, std::uint16_t length) { return HashShortName(bytes, length); }

inline std::uint32_t HashName(const CountedString& name) { return HashName(name.Buffer, name.Length); }

class NameIndex {
public:
    bool active() const { return table_.active(); }

    // Room for `names` names in all without growing. False when the memory
    // cannot be had; the index is then as it was.
    bool Reserve(std::uint32_t names);

    // The indexed entry of that name, or null; `freeSlot` then gets the free
    // slot that ended the search, where the name would go (see Fill). An
    // entry is looked at only when its slot's mark is the name's.
    NameBagEntry* Find(const CountedString& name, std::uint32_t hash, std::uint32_t* freeSlot) const {
        const auto probe = table_.Find(hash, [&](const NameBagEntry* entry) { return Holds(*entry, name, hash); });
        if (probe.found) return table_.ValueAt(probe.slot);
        *freeSlot = probe.slot;
        return nullptr;
    }
    NameBagEntry* Find(const CountedString& name, std::uint32_t hash) const {
        std::uint32_t ignored;
        return Find(name, hash, &ignored);
    }

    // Whether an index in use holds `names` names without growing.
    bool HasRoomFor(std::uint32_t names) const { return table_.HasRoomFor(names); }
    // The free slot where a name of that hash goes, the name not being indexed.
    std::uint32_t FreeSlot(std::uint32_t hash) const { return table_.FreeSlot(hash); }
    // Indexes `entry`, whose name is not indexed yet, in the free slot that
    // Find or FreeSlot gave for its hash, nothing having changed since.
    void Fill(std::uint32_t slot, NameBagEntry* entry, std::uint32_t hash) {
        ATTR_DEBUG_CHECK(entry->nameHash == hash);
        table_.Fill(slot, hash, entry);
    }

    // Indexes `entry` unless an entry of its name is indexed already, which
    // is then the earlier one; false in that case. Needs room (Reserve).
    bool InsertIfAbsent(NameBagEntry* entry, std::uint32_t hash);

    // Points the slot of `entry` at `replacement` (of the same name), or
    // drops the slot when `replacement` is null.
    void Replace(const NameBagEntry* entry, std::uint32_t hash, NameBagEntry* replacement);

    // Forgets every name and gives the table back.
    void Release();

private:
    static std::uint32_t HashOf(const NameBagEntry* entry) { return entry->nameHash; }
    // Whether `entry` has that name, its hash compared first.
    static bool Holds(const NameBagEntry& entry, const CountedString& name, std::uint32_t hash) {
        return entry.nameHash == hash && entry.NameEquals(name);
    }

    NameTable<NameBagEntry*> table_;
};

}  // namespace attrclient
