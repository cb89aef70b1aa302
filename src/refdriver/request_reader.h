// A request bag read in place with the shared entry reader: each entry's name
// copied to aligned storage, its value left where it lies in the request.
// Nothing is allocated but room for the entries of a large request and their
// table of names. A bag that repeats a name is refused as malformed: the
// library never sends one, and a bag's lookups would see only its first entry.
#pragma once

#include "wire/byte_cursor.h"
#include "wire/short_name.h"
#include "runtime/counted_string.h"
#include "bag/name_table.h"
#include "runtime/text.h"
#include "runtime/result.h"
#include "refdriver/engine.h"
#include "runtime/scratch_array.h"
#include "refdriver/units.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace attrclient::refdriver {


// A name as the reader compares names: its units in three words, padded
// with zeros, its length, and a fingerprint of both that differs for most
// names that differ.
struct NameKey {
    ShortNameWords words;
    std::uint32_t units;
    std::uint64_t print;
};

// The key of a literal name of at most 12 units, made at compile time.
template <std::size_t N>
constexpr NameKey RequestKey(const char16 (&text)[N]) {
    static_assert(N >= 1 && N <= kMaxValueNameUnits + 1, "names are at most 12 units");
    NameKey key{{0, 0, 0}, static_cast<std::uint32_t>(N - 1), 0};
    LoadShortName(text, key.words);
    key.print = ShortNameFingerprint(key.words, key.units);
    return key;
}

struct RequestEntry {
    // The name's units, the rest zero (the words of its NameKey).
    alignas(8) char16 units[kMaxValueNameUnits];
    std::uint32_t nameUnits;
    std::int8_t type;  // 0 to 127
    bool modified;
    std::uint32_t size;           // bytes of the value; scalars little-endian as on the wire
    const unsigned char* value;   // in the request's bytes
    std::uint64_t print;          // the name's ShortNameFingerprint

    Units name() const { return {units, nameUnits}; }
    CountedString counted() const { return CountedOf(name()); }
    bool Is(const NameKey& key) const {
        if (print != key.print || nameUnits != key.units) return false;
        std::uint64_t words[3];
        std::memcpy(words, units, sizeof words);
        return ((words[0] ^ key.words[0]) | (words[1] ^ key.words[1]) | (words[2] ^ key.words[2])) == 0;
    }
};

// The units of a string value copied to aligned storage: in place for the
// usual short texts (client names), on the heap beyond.
class UnitsCopy {
public:
    // False when the memory cannot be had.
    bool Assign(const void* bytes, std::uint32_t count) {
        if (!storage_.Reserve(count)) return false;
        if (count != 0) std::memcpy(storage_.data(), bytes, count * sizeof(char16));
        count_ = count;
        return true;
    }
    Units units() { return {storage_.data(), count_}; }

private:
    ScratchArray<char16, 64> storage_;
    std::uint32_t count_ = 0;
};

class RequestReader {
public:
    // kInvalidArg for fewer than 16 bytes; kBadFormat for bytes that are not
    // a whole bag, a name given twice or more than kMaxRequestEntries entries;
    // kOutOfMemory. The bytes must stay for as long as the entries are used.
    ResultCode Parse(const void* bytes, std::uint32_t size);

    std::uint32_t count() const { return count_; }
    const RequestEntry& at(std::uint32_t index) { return entries_[index]; }

    // The entry of that name, or null. Inline, so that a key made at
    // compile time is compared as constants.
    const RequestEntry* Find(const NameKey& key) {
        if (count_ > kMostUntabled) return FindTabled(key);
        const RequestEntry* const entries = entries_.data();
        for (std::uint32_t i = 0, n = count_; i < n; ++i)
            if (entries[i].Is(key)) return &entries[i];
        return nullptr;
    }
    // Find, looking first at entry `likely`: where a sender that writes its
    // keys in one order puts that one.
    const RequestEntry* Find(const NameKey& key, std::uint32_t likely) {
        if (likely < count_) {
            const RequestEntry* const there = entries_.data() + likely;
            if (there->Is(key)) return there;
        }
        return Find(key);
    }
    const RequestEntry* Find(const CountedString& key);
    bool GetDword(const NameKey& key, std::uint32_t* value, std::uint32_t likely = kNoLikelyPlace) {
        const RequestEntry* entry = Find(key, likely);
        if (entry == nullptr || entry->type != kTypeDword) return false;
        *value = ByteReader::Load<std::uint32_t>(entry->value);
        return true;
    }
    bool GetDword(const CountedString& key, std::uint32_t* value);
    // A string of whole units, copied to aligned storage; false when it is
    // missing, of another type or of an odd length, kOutOfMemory in `failure`.
    bool GetText(const CountedString& key, Text& text, ResultCode* failure);
    bool GetText(const NameKey& key, UnitsCopy& text, ResultCode* failure, std::uint32_t likely = kNoLikelyPlace) {
        *failure = kOk;
        const RequestEntry* entry = Find(key, likely);
        if (entry == nullptr || entry->type != kTypeString || entry->size % sizeof(char16) != 0) return false;
        if (!text.Assign(entry->value, entry->size / sizeof(char16))) *failure = kOutOfMemory;
        return Succeeded(*failure);
    }
    bool GetText(const CountedString& key, UnitsCopy& text, ResultCode* failure);

    // A `likely` place of no entry.
    static constexpr std::uint32_t kNoLikelyPlace = UINT32_MAX;

    // Requests of up to this many entries are searched without a table: their
    // fingerprints compared one after the other are quicker than a hash.
    static constexpr std::uint32_t kMostUntabled = 16;

private:
    const RequestEntry* FindTabled(const NameKey& key);

    ScratchArray<RequestEntry, 16> entries_;
    // The entries' indexes by name, for a request of more than kMostUntabled.
    NameTable<std::uint32_t> table_;
    std::uint32_t count_ = 0;
};

}  // namespace attrclient::refdriver
