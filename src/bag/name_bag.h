// The name bag: an ordered list of named, typed values, and its wire format.
#pragma once

#include "bag/bag_links.h"
#include "runtime/counted_string.h"
#include "bag/name_bag_entry.h"
#include "bag/name_index.h"
#include "bag/name_tags.h"
#include "runtime/text.h"
#include "wire/value_types.h"
#include "runtime/result.h"

#include <bit>
#include <cstdint>

namespace attrclient {

// The operations of the bag, in interface order (destructor first).
class INameBag {
public:
    virtual ~INameBag() = default;
    virtual void Clear() = 0;
    virtual bool Exists(const CountedString* name) = 0;
    virtual bool IsModified(const CountedString* name) = 0;
    virtual void ClearModified() = 0;
    virtual ResultCode GetType(const CountedString* name, std::int32_t* type) = 0;
    virtual ResultCode SetDword(const CountedString* name, std::uint32_t value) = 0;
    virtual ResultCode GetDword(const CountedString* name, std::uint32_t* value) = 0;
    virtual ResultCode SetQword(const CountedString* name, std::uint64_t value) = 0;
    virtual ResultCode GetQword(const CountedString* name, std::uint64_t* value) = 0;
    virtual ResultCode SetByte(const CountedString* name, std::uint8_t value) = 0;
    virtual ResultCode GetByte(const CountedString* name, std::uint8_t* value) = 0;
    virtual ResultCode SetString(const CountedString* name, const char16* units, std::uint32_t byteLength) = 0;
    virtual ResultCode GetString(const CountedString* name, void* buffer, std::uint32_t* size) = 0;
    virtual ResultCode SetBinary(const CountedString* name, const void* data, std::uint32_t byteLength) = 0;
    virtual ResultCode GetBinary(const CountedString* name, void* buffer, std::uint32_t* size) = 0;
    virtual ResultCode Remove(const CountedString* name) = 0;
    virtual ResultCode FirstName(CountedString* out) = 0;
    virtual ResultCode NextName(const CountedString* name, CountedString* out) = 0;
    virtual ResultCode GetValueType(const CountedString* name, std::int32_t* type) = 0;
    virtual std::uint32_t Count() = 0;
    virtual std::uint32_t SerializedSize() = 0;
    virtual std::uint32_t MaxItemSize() = 0;
    virtual std::uint32_t MaxNameLength() = 0;
    virtual ResultCode Serialize(void* buffer, std::uint32_t size) = 0;
    virtual ResultCode Deserialize(const void* buffer, std::uint32_t size) = 0;
};

class NameBag final : public INameBag {
public:
    NameBag();
    ~NameBag() override;
    NameBag(const NameBag&) = delete;
    NameBag& operator=(const NameBag&) = delete;

    void Clear() override;
    bool Exists(const CountedString* name) override;
    bool IsModified(const CountedString* name) override;
    void ClearModified() override;
    ResultCode GetType(const CountedString* name, std::int32_t* type) override;
    ResultCode SetDword(const CountedString* name, std::uint32_t value) override;
    ResultCode GetDword(const CountedString* name, std::uint32_t* value) override;
    ResultCode SetQword(const CountedString* name, std::uint64_t value) override;
    ResultCode GetQword(const CountedString* name, std::uint64_t* value) override;
    ResultCode SetByte(const CountedString* name, std::uint8_t value) override;
    ResultCode GetByte(const CountedString* name, std::uint8_t* value) override;
    ResultCode SetString(const CountedString* name, const char16* units, std::uint32_t byteLength) override;
    ResultCode GetString(const CountedString* name, void* buffer, std::uint32_t* size) override;
    ResultCode SetBinary(const CountedString* name, const void* data, std::uint32_t byteLength) override;
    ResultCode GetBinary(const CountedString* name, void* buffer, std::uint32_t* size) override;
    ResultCode Remove(const CountedString* name) override;
    ResultCode FirstName(CountedString* out) override;
    ResultCode NextName(const CountedString* name, CountedString* out) override;
    ResultCode GetValueType(const CountedString* name, std::int32_t* type) override;
    std::uint32_t Count() override;
    std::uint32_t SerializedSize() override;
    std::uint32_t MaxItemSize() override;
    std::uint32_t MaxNameLength() override;
    ResultCode Serialize(void* buffer, std::uint32_t size) override;
    ResultCode Deserialize(const void* buffer, std::uint32_t size) override;
    // The 27th operation, outside the interface.
    ResultCode GetValueSize(const CountedString* name, std::uint32_t* size);

    // Fills `text` with a string value (an odd last byte is dropped).
    ResultCode GetStringText(const CountedString* name, Text& text);

    // Removes the dword entry of that name and gives its value, in one
    // lookup; kNotFound or kTypeMismatch (as GetDword) leave the bag as it was.
    ResultCode TakeDword(const CountedString* name, std::uint32_t* value);

    // A dword entry that Deserialize takes out as it reads, so that the bag
    // ends as Deserialize and then TakeDword would leave it (its size still
    // counts in MaxItemSize), without the entry ever being made: `result` is
    // kOk with `value` for the first entry of `name` when it is a dword,
    // kTypeMismatch when it is not (it then stays), kNotFound when none is.
    struct DwordToTake {
        CountedString name;  // of at most kMaxBagNameBytes bytes
        std::uint32_t value = 0;
        ResultCode result = kNotFound;
    };
    // Deserialize, taking out `take` as it goes.
    ResultCode DeserializeTaking(const void* buffer, std::uint32_t size, DwordToTake& take);

    // Whether two entries share a name, which only Deserialize can bring about.
    bool RepeatsAName();

    // Whether the name of some entry begins with `unit`.
    bool AnyNameBeginsWith(char16 unit) const;
    // SetDword and SetString for a name that the caller knows no entry has
    // (no entry's name begins as it does): the entry goes to the end of the
    // list without a lookup. The same results as the Sets.
    ResultCode AppendDword(const CountedString* name, std::uint32_t value);
    ResultCode AppendString(const CountedString* name, const char16* units, std::uint32_t byteLength);

private:
    // A bag of more entries than this keeps an index of its names; up to
    // there the tags below find a name as quickly, and cost no memory.
    static constexpr std::uint32_t kMostUnindexed = bag_tags::kTagCount;
    // A larger bag read from the wire is walked until the walks have looked
    // at this many times its entries, and indexed only then: a step of a walk
    // costs about six instructions, indexing an entry (hashing its name,
    // placing it, the table's memory) ten times that and more, so these walks
    // cost less than the index would; a bag looked up a few times (a Query's
    // reply) is never indexed, and one looked up often has spent no more than
    // that on walks before its lookups take constant time.
    static constexpr std::uint32_t kWalksBeforeIndexing = 8;

    // The first entry of that name in list order, or null. `hash` is the
    // name's HashName; when the index is in use and the name absent, `freeSlot`
    // gets the index's slot for it.
    NameBagEntry* Locate(const CountedString& name, std::uint32_t hash, std::uint32_t* freeSlot) {
        if (index_.active()) return index_.Find(name, hash, freeSlot);
        if (smallValid_) return FindSmall(name, hash);
        return LocateUnindexed(name, hash, freeSlot);
    }
    // Locate in a large bag without an index in use yet: a walk of the list,
    // or, once the walks have cost about what indexing would, the index.
    NameBagEntry* LocateUnindexed(const CountedString& name, std::uint32_t hash, std::uint32_t* freeSlot);
    NameBagEntry* FindEntry(const CountedString& name) {
        // No entry has a longer name than a new one may have; such a name
        // is not even read.
        if (name.Length > kMaxBagNameBytes) return nullptr;
        std::uint32_t ignored;
        return Locate(name, HashName(name), &ignored);
    }
    // The lookup of a small bag: the tags narrow the entries down to those
    // whose name may be the one, in list order.
    NameBagEntry* FindSmall(const CountedString& name, std::uint32_t hash) {
        if (tagged_ != count_) TagSmallEntries();
        // Lowest bit first: list order, so the first entry of the name wins.
        for (std::uint32_t candidates = bag_tags::MatchTags(smallTags_, bag_tags::TagOf(hash)) & ((1u << count_) - 1);
             candidates != 0; candidates &= candidates - 1) {
            NameBagEntry* entry = smallEntries_[std::countr_zero(candidates)];
            if (entry->NameEquals(name)) return entry;
        }
        return nullptr;
    }
    // Tags (and hashes) the entries of a small bag that Deserialize appended.
    void TagSmallEntries();
    // Puts every entry into an index with room for them; `hashed`: every
    // entry's nameHash is known already.
    void IndexEveryEntry(bool hashed);
    // Indexes every entry, with room for `names` names; false when memory
    // runs out, nothing changed.
    bool BuildIndex(std::uint32_t names, bool hashed);
    // Room for one name more (of that hash, absent), building or growing the
    // index as the bag's size needs and then pointing `freeSlot` at its slot;
    // false when memory runs out, the bag unchanged.
    bool MakeRoomForName(std::uint32_t hash, std::uint32_t* freeSlot) {
        if (index_.active()) {
            // The slot that the lookup found stays free.
            if (index_.HasRoomFor(count_ + 1)) return true;
        } else if (!smallValid_ || count_ < kMostUnindexed) {
            // A large bag not indexed yet is found by walks, so a new name
            // needs no slot; a small one needs none either.
            return true;
        }
        return GrowIndex(hash, freeSlot);
    }
    // MakeRoomForName when the index must be made or grown.
    bool GrowIndex(std::uint32_t hash, std::uint32_t* freeSlot);
    // Deserialize, and when `take` is given DeserializeTaking.
    ResultCode ReadEntries(const void* buffer, std::uint32_t size, DwordToTake* take);
    // The one procedure of every Set: `store` puts the value (of `size` bytes)
    // into an entry, new or found, and gives its result.
    template <class Store>
    ResultCode SetValue(const CountedString* name, std::uint32_t size, const Store& store);
    // SetValue for a name no entry has.
    template <class Store>
    ResultCode AppendValue(const CountedString* name, std::uint32_t size, const Store& store);
    // The first entry of that name in a small bag, found by a walk that tags
    // no entry: for a lookup that comes before any other.
    NameBagEntry* WalkSmall(const CountedString& name) const {
        for (std::uint32_t i = 0; i < count_; ++i)
            if (smallEntries_[i]->NameEquals(name)) return smallEntries_[i];
        return nullptr;
    }
    ResultCode GetScalar(const CountedString* name, std::int8_t type, std::uint64_t* value);
    ResultCode GetBlob(const CountedString* name, std::int8_t type, void* buffer, std::uint32_t* size);
    ResultCode CopyName(const NameBagEntry& entry, CountedString* out) const;
    // Unlinks and deletes an entry that Locate found for `name` of that hash.
    void RemoveEntry(NameBagEntry& entry, const CountedString& name, std::uint32_t hash);
    // Deletes every entry, leaving the list and the counts as they were.
    void DeleteEntries();
    // Puts an entry at the tail of the list.
    void Append(BagLinks& entry) {
        head_.InsertBefore(entry);
        ++count_;
    }
    void RaiseMaxItemSize(std::uint32_t size) {
        if (size > maxItemSize_) maxItemSize_ = size;
    }

    // The members are in an order that leaves no padding: a value set, which
    // holds a bag, then fits the allocator's smallest-block classes (256
    // bytes), whose lists are the quickest to take from and give back to.
    BagLinks head_;
    std::uint32_t count_ = 0;
    std::uint32_t maxItemSize_ = 0;
    // While the bag has no more than kMostUnindexed entries and no index: the
    // entries' addresses in list order, and for the first `tagged_` of them a
    // tag of each name's hash, all compared at once, so that a lookup looks
    // at no entry whose tag differs.
    alignas(16) std::uint8_t smallTags_[kMostUnindexed] = {};
    NameBagEntry* smallEntries_[kMostUnindexed];
    // Made when a Set needs room for more than kMostUnindexed names, or, for
    // a larger bag that Deserialize fills, at the lookup that finds the walks
    // have cost enough (a lookup that cannot have its memory walks instead).
    // In use until Clear.
    NameIndex index_;
    // Entries the walks of a large bag without an index have looked at since
    // it was filled; wide enough never to wrap.
    std::uint64_t walked_ = 0;
    // Bytes of all entries in the wire format, kept up to date by every change
    // so that the writer checks the size and writes in one pass; wide enough
    // never to wrap.
    std::uint64_t payloadBytes_ = 0;
    // Entries the index does not point at, being the second or later of a
    // name (only Deserialize makes those); counted only while the index is in use.
    std::uint32_t shadowed_ = 0;
    // At most kMostUnindexed.
    std::uint8_t tagged_ = 0;
    bool smallValid_ = true;
};

}  // namespace attrclient
