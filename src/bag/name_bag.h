// The name bag: an ordered list of named, typed values, and its wire format.
#pragma once

#include "bag/bag_links.h"
#include "runtime/counted_string.h"
#include "bag/name_bag_entry.h"
#include "bag/name_index.h"
#include "bag/name_lookup.h"
#include "runtime/text.h"
#include "wire/value_types.h"
#include "runtime/result.h"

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

    // Deserialize that takes one dword entry out as it reads (a reply's
    // status), so that the entry is never made: a Query's reply costs one
    // entry's memory, a lookup and a removal less than Deserialize and then
    // TakeDword (bag_bench's parse_taking_status lines weigh the two).
    //  - The bag ends as Deserialize and then TakeDword(take.name) would
    //    leave it: the first entry of that name is gone when it is a dword
    //    (its size still counts in MaxItemSize); later ones of the name stay.
    //  - take.result is kOk with take.value for that first entry when it is
    //    a dword, kTypeMismatch when it is not (it then stays); neither is
    //    touched when no entry of the name is read (kNotFound as made), the
    //    bytes failing before it included.
    //  - take.name has at most kMaxBagNameBytes bytes.
    //  - The result is Deserialize's.
    struct DwordToTake {
        CountedString name;
        std::uint32_t value = 0;
        ResultCode result = kNotFound;
    };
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
    // The first entry of that name in list order, or null. `hash` is the
    // name's HashName; when the index is in use and the name absent,
    // `freeSlot` gets the index's slot for it.
    NameBagEntry* Locate(const CountedString& name, std::uint32_t hash, std::uint32_t* freeSlot) {
        return lookup_.Find(name, hash, head_, count_, freeSlot);
    }
    NameBagEntry* FindEntry(const CountedString& name) {
        // No entry has a longer name than a new one may have; such a name
        // is not even read.
        if (name.Length > kMaxBagNameBytes) return nullptr;
        std::uint32_t ignored;
        return Locate(name, HashName(name), &ignored);
    }
    // Deserialize, and when `take` is given DeserializeTaking.
    ResultCode ReadEntries(const void* buffer, std::uint32_t size, DwordToTake* take);
    // The one procedure of every Set: `store` puts the value (of `size` bytes)
    // into an entry, new or found, and gives its result.
    template <class Store>
    ResultCode SetValue(const CountedString* name, std::uint32_t size, const Store& store);
    // SetValue for a name no entry has.
    template <class Store>
    ResultCode AppendValue(const CountedString* name, std::uint32_t size, const Store& store);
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
    NameLookup lookup_;
    // Bytes of all entries in the wire format, kept up to date by every change
    // so that the writer checks the size and writes in one pass; wide enough
    // never to wrap.
    std::uint64_t payloadBytes_ = 0;
};

}  // namespace attrclient
