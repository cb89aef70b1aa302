// A request bag as the engine reads it: parsed by the library's own reader,
// with its names in wire order. A bag that repeats a name is refused as
// malformed: a bag's lookups would see only the first entry of that name, and
// the library never sends one.
#pragma once

#include "bag/name_bag.h"
#include "bag/text.h"
#include "frame/result.h"
#include "refdriver/scratch_array.h"
#include "refdriver/units.h"

#include <cstdint>

namespace attrclient::refdriver {

// Reserved keys and the most values a request may name (kMaxValuesPerRequest).
inline constexpr std::uint32_t kMaxRequestEntries = 4096 + 32;

class RequestBag {
public:
    // kInvalidArg for fewer than 16 bytes; kBadFormat for bytes that are not a
    // whole bag, a name given twice or more than kMaxRequestEntries entries;
    // kOutOfMemory.
    ResultCode Parse(const void* bytes, std::uint32_t size);

    std::uint32_t count() const { return count_; }
    // The name of the entry at `index` in wire order; its units stay valid as
    // long as the request.
    CountedString name(std::uint32_t index) { return CountedOf(NameUnits(index)); }
    Units NameUnits(std::uint32_t index) { return {names_[index].units, names_[index].length}; }

    NameBag& bag() { return bag_; }
    bool GetDword(const CountedString& key, std::uint32_t* value) { return Succeeded(bag_.GetDword(&key, value)); }
    // A string of whole units; false when it is missing, of another type or
    // of an odd length, kOutOfMemory through `failure`.
    bool GetText(const CountedString& key, Text& text, ResultCode* failure);

private:
    struct Name {
        char16 units[kMaxValueNameUnits];
        std::uint32_t length;
    };

    NameBag bag_;
    ScratchArray<Name, 16> names_;
    std::uint32_t count_ = 0;
};

}  // namespace attrclient::refdriver
