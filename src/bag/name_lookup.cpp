#include "bag/name_lookup.h"

namespace attrclient {

void NameLookup::TagSmallEntries(std::uint32_t count) {
    for (; tagged_ < count; ++tagged_) {
        NameBagEntry& entry = *smallEntries_[tagged_];
        entry.nameHash = HashName(entry.Name());
        smallTags_[tagged_] = bag_tags::TagOf(entry.nameHash);
    }
}

NameBagEntry* NameLookup::FindWalking(const CountedString& name, std::uint32_t hash, const BagLinks& head,
                                      std::uint32_t count, std::uint32_t* freeSlot) {
    // Without memory for the index the walk answers as well, only slower;
    // a later lookup tries again. An empty bag has nothing to index.
    if (count != 0 && walked_ >= std::uint64_t{kWalksBeforeIndexing} * count && BuildIndex(count, false, head, count))
        return index_.Find(name, hash, freeSlot);
    std::uint64_t steps = 0;
    BagLinks* links = head.next;
    for (; links != &head; links = links->next) {
        ++steps;
        if (EntryOf(*links).NameEquals(name)) break;
    }
    walked_ += steps;
    return links != &head ? &EntryOf(*links) : nullptr;
}

bool NameLookup::BuildIndex(std::uint32_t names, bool hashed, const BagLinks& head, std::uint32_t count) {
    ATTR_DEBUG_CHECK((regime_ != Regime::kIndexed) & (names >= count));
    if (!index_.Reserve(names)) return false;
    // In list order, so that each name maps to its first entry.
    shadowed_ = 0;
    for (BagLinks* links = head.next; links != &head; links = links->next) {
        NameBagEntry& entry = EntryOf(*links);
        if (!hashed) entry.nameHash = HashName(entry.Name());
        if (!index_.InsertIfAbsent(&entry, entry.nameHash)) ++shadowed_;
    }
    regime_ = Regime::kIndexed;
    ATTR_DEBUG_CHECK(Consistent(head, count));
    return true;
}

bool NameLookup::GrowIndex(std::uint32_t hash, const BagLinks& head, std::uint32_t count, std::uint32_t* freeSlot) {
    // Room for twice the names, so that a bag built by Set moves each name
    // into a new table less often.
    const std::uint32_t names = count < UINT32_MAX / 2 ? 2 * (count + 1) : count + 1;
    if (regime_ == Regime::kIndexed) {
        if (!index_.Reserve(names)) return false;
    } else {
        // Only a full small bag comes here, and its lookup has tagged, and so
        // hashed, every entry.
        ATTR_DEBUG_CHECK((regime_ == Regime::kSmall) & (tagged_ == count));
        if (!BuildIndex(names, true, head, count)) return false;
    }
    *freeSlot = index_.FreeSlot(hash);
    return true;
}

void NameLookup::Removing(const NameBagEntry& entry, const CountedString& name, std::uint32_t hash,
                          const BagLinks& head, std::uint32_t count) {
    if (regime_ == Regime::kIndexed) {
        // The next entry of the name, if any, is the first one from now on.
        NameBagEntry* later = nullptr;
        if (shadowed_ != 0) {
            for (BagLinks* links = entry.next; links != &head && later == nullptr; links = links->next)
                if (EntryOf(*links).nameHash == hash && EntryOf(*links).NameEquals(name)) later = &EntryOf(*links);
            if (later != nullptr) --shadowed_;
        }
        index_.Replace(&entry, hash, later);
    } else if (regime_ == Regime::kSmall) {
        // The tags of the first `tagged_` entries move with them.
        ATTR_DEBUG_CHECK((count <= kMostSmall) & (count != 0));
        std::uint32_t at = 0;
        while (smallEntries_[at] != &entry) ++at;
        ATTR_DEBUG_CHECK(at < count);
        if (at < tagged_) --tagged_;
        for (; at + 1 < count; ++at) {
            smallEntries_[at] = smallEntries_[at + 1];
            smallTags_[at] = smallTags_[at + 1];
        }
    }
}

bool NameLookup::RepeatsAName(const BagLinks& head, std::uint32_t count) {
    if (regime_ == Regime::kIndexed) return shadowed_ != 0;
    if (regime_ == Regime::kSmall) {
        for (std::uint32_t i = 0; i < count; ++i)
            for (std::uint32_t j = i + 1; j < count; ++j)
                if (smallEntries_[i]->NameEquals(smallEntries_[j]->Name())) return true;
        return false;
    }
    if (BuildIndex(count, false, head, count)) return shadowed_ != 0;
    // Without memory for the index, pair by pair.
    for (const BagLinks* a = head.next; a != &head; a = a->next)
        for (const BagLinks* b = a->next; b != &head; b = b->next)
            if (EntryOf(*a).NameEquals(EntryOf(*b).Name())) return true;
    return false;
}

// The findings are folded together rather than returned one by one: none of
// them can fail unless the lookup is broken.
bool NameLookup::Consistent(const BagLinks& head, std::uint32_t count) const {
    bool holds = index_.active() == (regime_ == Regime::kIndexed);
    std::uint32_t listed = 0, shadowed = 0;
    for (BagLinks* links = head.next; links != &head; links = links->next, ++listed) {
        const NameBagEntry& entry = EntryOf(*links);
        if (regime_ == Regime::kSmall) {
            const std::uint32_t at = listed % kMostSmall;
            const bool tagged = listed < tagged_;
            holds &= (listed < kMostSmall) & (smallEntries_[at] == &entry);
            holds &= (!tagged) | ((entry.nameHash == HashName(entry.Name())) &
                                  (smallTags_[at] == bag_tags::TagOf(entry.nameHash)));
        } else if (regime_ == Regime::kIndexed) {
            const NameBagEntry* first = index_.Find(entry.Name(), entry.nameHash);
            holds &= (entry.nameHash == HashName(entry.Name())) & (first != nullptr);
            if (!holds) return false;
            holds &= first->NameEquals(entry.Name());
            shadowed += first != &entry;
        }
    }
    holds &= listed == count;
    if (regime_ == Regime::kSmall) holds &= tagged_ <= count;
    if (regime_ == Regime::kIndexed) holds &= shadowed == shadowed_;
    return holds;
}

}  // namespace attrclient
