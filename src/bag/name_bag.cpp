#include "bag/name_bag.h"

#include "bag/name_bag_entry.h"
#include "bag/wire_format.h"
#include "runtime/allocation.h"

#include <cstring>

namespace attrclient {

namespace {

constexpr std::int8_t kDword = kTypeDword;
constexpr std::int8_t kString = kTypeString;
constexpr std::int8_t kBinary = kTypeBinary;
constexpr std::int8_t kQword = kTypeQword;
constexpr std::int8_t kByte = kTypeByte;

NameBagEntry* AsEntry(BagLinks* links) { return &EntryOf(*links); }

// A name a caller hands in: given, and with units behind a non-zero length.
bool UsableName(const CountedString* name) {
    return name != nullptr && (name->Length == 0 || name->Buffer != nullptr);
}

// Calls `visit` with every entry in list order; `visit` may not unlink it.
template <class Visit>
void ForEachEntry(const BagLinks& head, Visit visit) {
    for (BagLinks* links = head.next; links != &head; links = links->next) visit(*AsEntry(links));
}

}  // namespace

NameBag::NameBag() = default;

// The index gives its table back itself; nothing else needs resetting.
NameBag::~NameBag() { DeleteEntries(); }

void NameBag::DeleteEntries() {
    BagLinks* links = head_.next;
    while (links != &head_) {
        BagLinks* next = links->next;
        Delete(AsEntry(links));
        links = next;
    }
}

void NameBag::Clear() {
    DeleteEntries();
    head_.next = head_.prev = &head_;
    lookup_.Reset();
    count_ = 0;
    maxItemSize_ = 0;
    payloadBytes_ = 0;
}

bool NameBag::Exists(const CountedString* name) { return UsableName(name) && FindEntry(*name) != nullptr; }

bool NameBag::IsModified(const CountedString* name) {
    if (!UsableName(name)) return false;
    const NameBagEntry* entry = FindEntry(*name);
    return entry != nullptr && entry->modified != 0;
}

void NameBag::ClearModified() {
    ForEachEntry(head_, [](NameBagEntry& entry) { entry.modified = 0; });
}

ResultCode NameBag::GetType(const CountedString* name, std::int32_t* type) {
    if (!UsableName(name) || type == nullptr) return kInvalidArg;
    const NameBagEntry* entry = FindEntry(*name);
    if (entry == nullptr) return kNotFound;
    *type = entry->type;
    return kOk;
}

ResultCode NameBag::GetValueType(const CountedString* name, std::int32_t* type) { return GetType(name, type); }

ResultCode NameBag::GetValueSize(const CountedString* name, std::uint32_t* size) {
    if (!UsableName(name) || size == nullptr) return kInvalidArg;
    const NameBagEntry* entry = FindEntry(*name);
    if (entry == nullptr) return kNotFound;
    *size = entry->ValueSize();
    return kOk;
}

bool NameBag::RepeatsAName() { return lookup_.RepeatsAName(head_, count_); }

// --- Set ---------------------------------------------------------------------

// Inline in every Set: the compiler would not inline the larger copies (for
// strings and binaries) of its own accord, and each call costs a dozen
// instructions of the Set.
template <class Store>
[[gnu::always_inline]] inline ResultCode NameBag::SetValue(const CountedString* name, std::uint32_t size, const Store& store) {
    if (!UsableName(name)) return kInvalidArg;
    // A name too long for a new entry is not in the bag either.
    if (name->Length > kMaxBagNameBytes) return kInvalidArg;
    const std::uint32_t hash = HashName(*name);
    std::uint32_t freeSlot = 0;
    NameBagEntry* entry = Locate(*name, hash, &freeSlot);
    if (entry != nullptr) {
        // A failure leaves the entry, its flag and the mark as they were.
        const std::uint32_t oldSize = EntrySize(*entry);
        ATTR_RETURN_IF_FAILED(store.Replace(*entry));
        payloadBytes_ = payloadBytes_ - oldSize + EntrySize(*entry);
        RaiseMaxItemSize(size);
        entry->modified = 1;
        return kOk;
    }
    // An odd length is no whole number of units and could not be read
    // back from the wire format; no entry has one.
    if (name->Length % sizeof(char16) != 0) return kInvalidArg;
    // The index grows before anything else is made: growing it changes
    // nothing that the bag shows.
    if (!lookup_.MakeRoomForName(hash, head_, count_, &freeSlot)) return kOutOfMemory;
    // Made here rather than by New, so that each Set has it inline. A new
    // entry is modified from the start.
    void* memory = Allocate(sizeof(NameBagEntry));
    if (memory == nullptr) return kOutOfMemory;
    entry = ::new (memory) NameBagEntry(*name, hash);
    const ResultCode stored = store.Init(*entry);
    if (Failed(stored)) {
        Delete(entry);
        return stored;
    }
    lookup_.Added(entry, hash, count_, freeSlot);
    Append(*entry);
    payloadBytes_ += WireEntryBytes(name->Length, Store::kType, size);
    RaiseMaxItemSize(size);
    return kOk;
}

template <class Store>
ResultCode NameBag::AppendValue(const CountedString* name, std::uint32_t size, const Store& store) {
    // An index, or a small bag that is about to need one, takes the Set's way.
    if (!lookup_.TakesUnhashed(count_)) return SetValue(name, size, store);
    if (!UsableName(name) || name->Length > kMaxBagNameBytes || name->Length % sizeof(char16) != 0)
        return kInvalidArg;
    void* memory = Allocate(sizeof(NameBagEntry));
    if (memory == nullptr) return kOutOfMemory;
    // Hashed and tagged by the first lookup that needs it.
    NameBagEntry* entry = ::new (memory) NameBagEntry(*name, 0);
    const ResultCode stored = store.Init(*entry);
    if (Failed(stored)) {
        Delete(entry);
        return stored;
    }
    lookup_.AddedUnhashed(entry, count_);
    Append(*entry);
    payloadBytes_ += WireEntryBytes(name->Length, Store::kType, size);
    RaiseMaxItemSize(size);
    return kOk;
}

// Each Set its own copy of the procedure, with its store known: the value
// given to a new entry (Init) or one found (Replace).
template <std::int8_t kValueType>
struct StoreScalarOf {
    static constexpr std::int8_t kType = kValueType;
    std::uint64_t scalar;
    ResultCode Init(NameBagEntry& entry) const {
        entry.InitScalar(kType, scalar);
        return kOk;
    }
    ResultCode Replace(NameBagEntry& entry) const {
        entry.StoreScalar(kType, scalar);
        return kOk;
    }
};

template <std::int8_t kValueType>
struct StoreBlobOf {
    static constexpr std::int8_t kType = kValueType;
    const void* data;
    std::uint32_t size;
    ResultCode Init(NameBagEntry& entry) const { return entry.InitBlob(kType, data, size); }
    ResultCode Replace(NameBagEntry& entry) const { return entry.StoreBlob(kType, data, size); }
};

ResultCode NameBag::SetDword(const CountedString* name, std::uint32_t value) {
    return SetValue(name, 4, StoreScalarOf<kDword>{value});
}

ResultCode NameBag::SetQword(const CountedString* name, std::uint64_t value) {
    return SetValue(name, 8, StoreScalarOf<kQword>{value});
}

ResultCode NameBag::SetByte(const CountedString* name, std::uint8_t value) {
    return SetValue(name, 1, StoreScalarOf<kByte>{value});
}

ResultCode NameBag::SetString(const CountedString* name, const char16* units, std::uint32_t byteLength) {
    if (units == nullptr && byteLength != 0) return kInvalidArg;
    return SetValue(name, byteLength, StoreBlobOf<kString>{units, byteLength});
}

ResultCode NameBag::SetBinary(const CountedString* name, const void* data, std::uint32_t byteLength) {
    if (data == nullptr && byteLength != 0) return kInvalidArg;
    return SetValue(name, byteLength, StoreBlobOf<kBinary>{data, byteLength});
}

ResultCode NameBag::AppendDword(const CountedString* name, std::uint32_t value) {
    return AppendValue(name, 4, StoreScalarOf<kDword>{value});
}

ResultCode NameBag::AppendString(const CountedString* name, const char16* units, std::uint32_t byteLength) {
    if (units == nullptr && byteLength != 0) return kInvalidArg;
    return AppendValue(name, byteLength, StoreBlobOf<kString>{units, byteLength});
}

bool NameBag::AnyNameBeginsWith(char16 unit) const {
    for (const BagLinks* links = head_.next; links != &head_; links = links->next) {
        const NameBagEntry& entry = EntryOf(*links);
        if (entry.name.length >= sizeof(char16) && entry.name.units[0] == unit) return true;
    }
    return false;
}

// --- Get ---------------------------------------------------------------------

ResultCode NameBag::GetScalar(const CountedString* name, std::int8_t type, std::uint64_t* value) {
    if (!UsableName(name)) return kInvalidArg;
    const NameBagEntry* entry = FindEntry(*name);
    if (entry == nullptr) return kNotFound;
    if (entry->type != type) return kTypeMismatch;
    switch (type) {
        case kDword: *value = entry->value.dword; break;
        case kQword: *value = entry->value.qword; break;
        default: *value = entry->value.byte; break;
    }
    return kOk;
}

ResultCode NameBag::GetDword(const CountedString* name, std::uint32_t* value) {
    if (value == nullptr) return kInvalidArg;
    std::uint64_t scalar = 0;
    ATTR_RETURN_IF_FAILED(GetScalar(name, kDword, &scalar));
    *value = static_cast<std::uint32_t>(scalar);
    return kOk;
}

ResultCode NameBag::GetQword(const CountedString* name, std::uint64_t* value) {
    if (value == nullptr) return kInvalidArg;
    return GetScalar(name, kQword, value);
}

ResultCode NameBag::GetByte(const CountedString* name, std::uint8_t* value) {
    if (value == nullptr) return kInvalidArg;
    std::uint64_t scalar = 0;
    ATTR_RETURN_IF_FAILED(GetScalar(name, kByte, &scalar));
    *value = static_cast<std::uint8_t>(scalar);
    return kOk;
}

ResultCode NameBag::GetBlob(const CountedString* name, std::int8_t type, void* buffer, std::uint32_t* size) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) return kInvalidArg;
    if (!UsableName(name)) return kInvalidArg;
    const NameBagEntry* entry = FindEntry(*name);
    if (entry == nullptr) return kNotFound;
    if (entry->type != type) return kTypeMismatch;
    const std::uint32_t room = *size;
    const std::uint32_t length = entry->value.blob.length;
    *size = length;
    if (room < length) return kMoreData;
    if (length != 0) std::memcpy(buffer, entry->value.blob.buffer, length);
    return kOk;
}

ResultCode NameBag::GetString(const CountedString* name, void* buffer, std::uint32_t* size) {
    return GetBlob(name, kString, buffer, size);
}

ResultCode NameBag::GetBinary(const CountedString* name, void* buffer, std::uint32_t* size) {
    return GetBlob(name, kBinary, buffer, size);
}

ResultCode NameBag::GetStringText(const CountedString* name, Text& text) {
    if (!UsableName(name)) return kInvalidArg;
    const NameBagEntry* entry = FindEntry(*name);
    if (entry == nullptr) return kNotFound;
    if (entry->type != kString) return kTypeMismatch;
    // Value buffers come from the allocator and are aligned for UTF-16 units.
    const auto* units = reinterpret_cast<const char16*>(entry->value.blob.buffer);
    return text.Assign(units, entry->value.blob.length / sizeof(char16));
}

// --- Remove, names, counts ---------------------------------------------------

ResultCode NameBag::Remove(const CountedString* name) {
    if (!UsableName(name) || name->Length > kMaxBagNameBytes) return kOk;
    const std::uint32_t hash = HashName(*name);
    std::uint32_t ignored;
    NameBagEntry* entry = Locate(*name, hash, &ignored);
    if (entry != nullptr) RemoveEntry(*entry, *name, hash);
    return kOk;
}

ResultCode NameBag::TakeDword(const CountedString* name, std::uint32_t* value) {
    if (value == nullptr || !UsableName(name)) return kInvalidArg;
    if (name->Length > kMaxBagNameBytes) return kNotFound;
    const std::uint32_t hash = HashName(*name);
    std::uint32_t ignored;
    NameBagEntry* entry = Locate(*name, hash, &ignored);
    if (entry == nullptr) return kNotFound;
    if (entry->type != kDword) return kTypeMismatch;
    *value = entry->value.dword;
    RemoveEntry(*entry, *name, hash);
    return kOk;
}

void NameBag::RemoveEntry(NameBagEntry& entry, const CountedString& name, std::uint32_t hash) {
    lookup_.Removing(entry, name, hash, head_, count_);
    payloadBytes_ -= EntrySize(entry);
    entry.Unlink();
    Delete(&entry);
    --count_;
}

ResultCode NameBag::CopyName(const NameBagEntry& entry, CountedString* out) const {
    if (entry.name.length > out->MaximumLength) return kMoreData;
    CopyCountedString(*out, entry.Name());
    return kOk;
}

ResultCode NameBag::FirstName(CountedString* out) {
    if (out == nullptr) return kInvalidArg;
    if (head_.next == &head_) return kNoMoreItems;
    return CopyName(*AsEntry(head_.next), out);
}

ResultCode NameBag::NextName(const CountedString* name, CountedString* out) {
    if (out == nullptr || !UsableName(name)) return kInvalidArg;
    const NameBagEntry* entry = FindEntry(*name);
    if (entry == nullptr) return kNotFound;
    if (entry->next == &head_) return kNoMoreItems;
    return CopyName(*AsEntry(entry->next), out);
}

std::uint32_t NameBag::Count() { return count_; }

std::uint32_t NameBag::MaxItemSize() { return maxItemSize_; }

std::uint32_t NameBag::MaxNameLength() {
    std::uint32_t longest = 0;
    ForEachEntry(head_, [&](const NameBagEntry& entry) {
        if (entry.name.length > longest) longest = entry.name.length;
    });
    return longest;
}

}  // namespace attrclient
