// The name bag: an ordered list of named, typed values, and its wire format.
#pragma once

#include "clientdll/bag/bag_links.h"
#include "clientdll/bag/counted_string.h"
#include "clientdll/bag/name_bag_entry.h"
#include "clientdll/bag/name_index.h"
#include "clientdll/bag/text.h"
#include "clientdll/bag/value_types.h"
#include "clientdll/frame/result.h"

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

    // Whether two entries share a name, which only Deserialize can bring about.
    bool RepeatsAName();

private:
    // A bag of more entries than this keeps an index of its names; up to
    // there a walk of the list is as quick as a hash, and costs no memory.
    static constexpr std::uint32_t kMostUnindexed = 16;

    // A value on its way into an entry: a scalar for dword, qword and byte, a
    // byte range for string and binary.
    struct NewValue {
        std::int8_t type;
        std::uint64_t scalar;
        const void* data;
        std::uint32_t size;
    };

    // The first entry of that name in list order, or null; `hash` gets the
    // name's hash when the index is in use.
    NameBagEntry* FindEntry(const CountedString& name, std::uint32_t* hash);
    NameBagEntry* FindEntry(const CountedString& name) {
        std::uint32_t ignored;
        return FindEntry(name, &ignored);
    }
    // Puts every entry into an index with room for them.
    void IndexEveryEntry();
    // Indexes every entry, with room for `names` names; false when memory
    // runs out, nothing changed.
    bool BuildIndex(std::uint32_t names);
    // Makes the index ready for lookups (filling one Deserialize prepared);
    // false when a small bag has none, or memory for one runs out.
    bool EnsureIndexed();
    // Room in the index for one name more, building it once the bag is large
    // enough to need one; false when memory runs out, the bag unchanged.
    bool MakeRoomForName();
    // Appends a new entry and indexes it (room made beforehand).
    void AppendIndexed(NameBagEntry& entry, std::uint32_t entrySize) {
        if (index_.active()) {
            if (!index_.InsertIfAbsent(&entry, entry.nameHash)) ++shadowed_;
        } else if (smallValid_ && count_ < kMostUnindexed) {
            smallEntries_[count_] = &entry;
        } else {
            smallValid_ = false;
        }
        Append(entry);
        payloadBytes_ += entrySize;
    }
    ResultCode SetValue(const CountedString* name, const NewValue& value);
    ResultCode GetScalar(const CountedString* name, std::int8_t type, std::uint64_t* value);
    ResultCode GetBlob(const CountedString* name, std::int8_t type, void* buffer, std::uint32_t* size);
    ResultCode CopyName(const NameBagEntry& entry, CountedString* out) const;
    // Puts an entry at the tail of the list.
    void Append(BagLinks& entry) {
        head_.InsertBefore(entry);
        ++count_;
    }
    void RaiseMaxItemSize(std::uint32_t size) {
        if (size > maxItemSize_) maxItemSize_ = size;
    }

    BagLinks head_;
    // While the bag has no more than kMostUnindexed entries and no index: the
    // entries' addresses in list order, searched without walking the list.
    NameBagEntry* smallEntries_[kMostUnindexed];
    bool smallValid_ = true;
    // Made when a Set needs room for more than kMostUnindexed names; for a
    // larger bag that Deserialize fills, its memory is taken there and its
    // names go in at the first lookup. In use until Clear.
    NameIndex index_;
    // Entries the index does not point at, being the second or later of a
    // name (only Deserialize makes those); counted only while the index is in use.
    std::uint32_t shadowed_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t maxItemSize_ = 0;
    // Bytes of all entries in the wire format, kept up to date by every change
    // so that the writer checks the size and writes in one pass; wide enough
    // never to wrap.
    std::uint64_t payloadBytes_ = 0;
};

}  // namespace attrclient
