#include "bag/name_index.h"

namespace attrclient {

bool NameIndex::Reserve(std::uint32_t names) { return table_.Reserve(names, HashOf); }

bool NameIndex::InsertIfAbsent(NameBagEntry* entry, std::uint32_t hash) {
    std::uint32_t at = 0;
    if (Find(entry->Name(), hash, &at) != nullptr) return false;
    Fill(at, entry, hash);
    return true;
}

void NameIndex::Replace(const NameBagEntry* entry, std::uint32_t hash, NameBagEntry* replacement) {
    const auto probe = table_.Find(hash, [entry](const NameBagEntry* held) { return held == entry; });
    ATTR_DEBUG_CHECK(probe.found);
    if (replacement != nullptr) table_.Replace(probe.slot, replacement);
    else table_.Erase(probe.slot, HashOf);
}

void NameIndex::Release() { table_.Release(); }

}  // namespace attrclient
