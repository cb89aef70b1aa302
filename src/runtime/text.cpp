#include "runtime/text.h"

#include "runtime/counted_string.h"
#include "runtime/allocation.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace attrclient {

namespace {
// What an empty text without storage hands out.
constexpr platform::char16 kEmptyText[1] = {0};
}  // namespace

Text::~Text() { Reset(); }

Text::Text(Text&& other) noexcept
    : units_(std::exchange(other.units_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Text& Text::operator=(Text&& other) noexcept {
    if (this != &other) {
        Reset();
        units_ = std::exchange(other.units_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

ResultCode Text::Assign(const platform::char16* units, std::size_t count) {
    if (units == nullptr && count != 0) return kInvalidArg;
    if (count == 0) {
        // Emptying needs no storage; keep what there is for later use.
        size_ = 0;
        if (units_ != nullptr) units_[0] = 0;
        return kOk;
    }
    if (count < capacity_) {
        // `units` may point into this text itself.
        std::memmove(units_, units, count * sizeof(platform::char16));
    } else {
        if (count >= SIZE_MAX / sizeof(platform::char16)) return kOutOfMemory;
        const std::size_t capacity = count + 1;
        auto* fresh = static_cast<platform::char16*>(Allocate(capacity * sizeof(platform::char16)));
        if (fresh == nullptr) return kOutOfMemory;
        // Copy before letting go of the old storage, which `units` may point into.
        std::memcpy(fresh, units, count * sizeof(platform::char16));
        Free(units_);
        units_ = fresh;
        capacity_ = capacity;
    }
    units_[count] = 0;
    size_ = count;
    return kOk;
}

ResultCode Text::Assign(const platform::char16* text) { return Assign(text, TextUnits(text)); }

void Text::Reset() {
    Free(units_);
    units_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

const platform::char16* Text::c_str() const { return units_ != nullptr ? units_ : kEmptyText; }

}  // namespace attrclient
