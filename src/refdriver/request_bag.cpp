/*
 * Reads a request's bytes into a bag and copies its names into an array, so that callers can go
 * through them by index. Lookups by key go to the bag itself. Both hold a whole request only after
 * Parse has returned kOk.
 */
#include "refdriver/request_bag.h"

#include <cstring>

namespace attrclient::refdriver {

ResultCode RequestBag::Parse(const void* bytes, std::uint32_t size) {
    count_ = 0;
    ATTR_RETURN_IF_FAILED(bag_.Deserialize(bytes, size));
    const std::uint32_t count = bag_.Count();
    // Checked before Reserve, the limit of 4096 + 32 = 4128 also bounds the pairwise comparison
    // below to about 8.5 million pairs.
    if (count > kMaxRequestEntries) return kBadFormat;
    if (!names_.Reserve(count)) return kOutOfMemory;
    // FirstName, NextName walk the entries in order as long as no name
    // repeats; with a repeat they would come round again, which shows.
    char16 units[kMaxValueNameUnits];
    CountedString walked{0, sizeof units, units};
    ResultCode step = bag_.FirstName(&walked);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (Failed(step)) return kBadFormat;
        const Units current = UnitsOf(walked);
        for (std::uint32_t j = 0; j < i; ++j)
            if (UnitsEqual(NameUnits(j), current)) return kBadFormat;
        std::memcpy(names_[i].units, units, current.bytes());
        names_[i].length = current.count;
        // Raised only once the name is stored, so count_ never covers an unfilled slot.
        count_ = i + 1;
        // The result after the last entry goes unread, as the loop ends first.
        step = bag_.NextName(&walked, &walked);
    }
    return kOk;
}

bool RequestBag::GetText(const CountedString& key, Text& text, ResultCode* failure) {
    *failure = kOk;
    std::int32_t type = -1;
    std::uint32_t size = 0;
    // Here failure stays kOk, which tells an unusable value from a failed read.
    if (Failed(bag_.GetType(&key, &type)) || type != static_cast<std::int32_t>(BagValueType::String) ||
        Failed(bag_.GetValueSize(&key, &size)) || size % sizeof(char16) != 0)
        return false;
    *failure = bag_.GetStringText(&key, text);
    return Succeeded(*failure);
}

}  // namespace attrclient::refdriver
