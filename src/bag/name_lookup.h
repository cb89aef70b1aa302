// How a name bag finds an entry by its name: the first entry of that name in
// list order, or none. The list stays the bag's one record of order and
// content (the bag passes it in); the lookup only finds, in one of three
// regimes, each entered in one place:
//
//   small    no more than kMostSmall entries and no index (an empty bag, and
//            a bag read from the wire that small): the entries' addresses in
//            list order, and for the first `tagged_` of them a tag of each
//            name's hash, all compared at once. The entries that Deserialize
//            or an Append put in are tagged, and hashed, by the first lookup.
//   walked   a larger bag read from the wire: its lookups walk the list until
//            the walks have looked at kWalksBeforeIndexing times its entries.
//            A step of a walk costs about six instructions, indexing an entry
//            (hashing its name, placing it, the table's memory) ten times that
//            and more, so a bag looked up a few times (a Query's reply) is
//            never indexed, and one looked up often has spent no more than
//            that on walks before its lookups take constant time.
//   indexed  the index: made when a Set needs room for more than kMostSmall
//            names, when the walks have cost enough, or for RepeatsAName; in
//            use until the bag is emptied. An index that cannot have its
//            memory is not made: the regime stays, only slower.
#pragma once

#include "bag/bag_links.h"
#include "runtime/counted_string.h"
#include "bag/name_bag_entry.h"
#include "bag/name_index.h"
#include "bag/name_tags.h"
#include "platform/debug_check.h"

#include <bit>
#include <cstdint>

namespace attrclient {

class NameLookup {
public:
    static constexpr std::uint32_t kMostSmall = bag_tags::kTagCount;
    static constexpr std::uint32_t kWalksBeforeIndexing = 8;

    enum class Regime : std::uint8_t { kSmall, kWalked, kIndexed };
    Regime regime() const { return regime_; }

    // The lookup of an empty bag.
    void Reset() {
        index_.Release();
        shadowed_ = 0;
        walked_ = 0;
        tagged_ = 0;
        regime_ = Regime::kSmall;
    }

    // Deserialize, into an empty bag: `entry` is the list's entry number `at`...
    void Read(std::uint32_t at, NameBagEntry* entry) {
        if (at < kMostSmall) smallEntries_[at] = entry;
    }
    // ... and the list holds `count` entries now, none hashed.
    void ReadAll(const BagLinks& head, std::uint32_t count) {
        ATTR_DEBUG_CHECK((regime_ == Regime::kSmall) & (tagged_ == 0));
        regime_ = count <= kMostSmall ? Regime::kSmall : Regime::kWalked;
        ATTR_DEBUG_CHECK(Consistent(head, count));
    }

    // The first entry of that name in the list of `count` entries, or null;
    // `hash` is the name's HashName. When the bag is indexed and the name
    // absent, `freeSlot` gets the index's slot for it.
    NameBagEntry* Find(const CountedString& name, std::uint32_t hash, const BagLinks& head, std::uint32_t count,
                       std::uint32_t* freeSlot) {
        if (regime_ == Regime::kIndexed) return index_.Find(name, hash, freeSlot);
        if (regime_ == Regime::kSmall) return FindSmall(name, hash, count);
        return FindWalking(name, hash, head, count, freeSlot);
    }
    // Room for one name more, absent (Find found none, leaving `freeSlot`),
    // in a bag of `count` entries: the index made or grown when the bag's
    // size needs it, `freeSlot` then pointed at its slot for the name. False
    // when the memory cannot be had; nothing has changed then.
    bool MakeRoomForName(std::uint32_t hash, const BagLinks& head, std::uint32_t count, std::uint32_t* freeSlot) {
        if (regime_ == Regime::kIndexed) {
            // The slot that the lookup found stays free.
            if (index_.HasRoomFor(count + 1)) return true;
        } else if (regime_ == Regime::kWalked || count < kMostSmall) {
            // Walks need no slot, and a small bag keeps its new name beside the others.
            return true;
        }
        return GrowIndex(hash, head, count, freeSlot);
    }
    // The entry of a Set put at the list's tail, behind `count` others, after
    // Find and MakeRoomForName for its name; `entry->nameHash` is `hash`.
    void Added(NameBagEntry* entry, std::uint32_t hash, std::uint32_t count, std::uint32_t freeSlot) {
        if (regime_ == Regime::kIndexed) {
            index_.Fill(freeSlot, entry, hash);
        } else if (regime_ == Regime::kSmall) {
            // The lookup before tagged every entry.
            ATTR_DEBUG_CHECK((count < kMostSmall) & (tagged_ == count));
            smallEntries_[count] = entry;
            smallTags_[count] = bag_tags::TagOf(hash);
            tagged_ = static_cast<std::uint8_t>(count + 1);
        }
    }

    // Whether an entry whose name no entry has may go to the tail of a bag of
    // `count` entries without a lookup or a hash (AddedUnhashed); when not,
    // the bag takes the way of a Set.
    bool TakesUnhashed(std::uint32_t count) const {
        return regime_ == Regime::kWalked || (regime_ == Regime::kSmall && count < kMostSmall);
    }
    void AddedUnhashed(NameBagEntry* entry, std::uint32_t count) {
        if (regime_ == Regime::kSmall) smallEntries_[count] = entry;
    }

    // Before `entry`, which Find gave for `name` of that hash, leaves the list
    // of `count` entries.
    void Removing(const NameBagEntry& entry, const CountedString& name, std::uint32_t hash, const BagLinks& head,
                  std::uint32_t count);

    // Whether two entries of the list share a name, which only Deserialize
    // can bring about.
    bool RepeatsAName(const BagLinks& head, std::uint32_t count);

    // What debug builds check where the regime changes: a small bag's
    // entries and tags are the list's, an index finds every entry's name at
    // its first entry and counts the others.
    bool Consistent(const BagLinks& head, std::uint32_t count) const;

private:
    NameBagEntry* FindSmall(const CountedString& name, std::uint32_t hash, std::uint32_t count) {
        ATTR_DEBUG_CHECK(count <= kMostSmall);
        if (tagged_ != count) TagSmallEntries(count);
        // Lowest bit first: list order, so the first entry of the name wins.
        for (std::uint32_t candidates = bag_tags::MatchTags(smallTags_, bag_tags::TagOf(hash)) & ((1u << count) - 1);
             candidates != 0; candidates &= candidates - 1) {
            NameBagEntry* entry = smallEntries_[std::countr_zero(candidates)];
            if (entry->NameEquals(name)) return entry;
        }
        return nullptr;
    }
    // Tags (and hashes) the entries of a small bag that came without a lookup.
    void TagSmallEntries(std::uint32_t count);
    // Find in the walked regime: a walk of the list, or, once the walks have
    // cost about what indexing would, the index.
    NameBagEntry* FindWalking(const CountedString& name, std::uint32_t hash, const BagLinks& head,
                              std::uint32_t count, std::uint32_t* freeSlot);
    // MakeRoomForName when the index must be made or grown.
    bool GrowIndex(std::uint32_t hash, const BagLinks& head, std::uint32_t count, std::uint32_t* freeSlot);
    // The one way into the indexed regime: every entry of the list indexed,
    // with room for `names` names; `hashed`: every entry's nameHash is known
    // already. False when memory runs out, nothing changed.
    bool BuildIndex(std::uint32_t names, bool hashed, const BagLinks& head, std::uint32_t count);

    // In the small regime: the entries' tags (the first `tagged_`) and
    // addresses, in list order.
    std::uint8_t smallTags_[kMostSmall] = {};
    NameBagEntry* smallEntries_[kMostSmall];
    // In the indexed regime.
    NameIndex index_;
    // In the walked regime: entries the walks have looked at since the list
    // was read; wide enough never to wrap.
    std::uint64_t walked_ = 0;
    // In the indexed regime: entries the index does not point at, being the
    // second or later of a name (only Deserialize makes those).
    std::uint32_t shadowed_ = 0;
    std::uint8_t tagged_ = 0;  // at most kMostSmall
    Regime regime_ = Regime::kSmall;
};

}  // namespace attrclient
