#include "bag/name_index.h"

#include "bag/name_bag_entry.h"
#include "runtime/allocation.h"

namespace attrclient {

namespace {

constexpr std::uint32_t kFewestSlots = 16;

// Slots for `names` names: at most half full, so that probe runs stay short
// and a free slot always ends a search. 0 when no table could be that large.
std::uint64_t SlotsFor(std::uint32_t names) {
    const std::uint64_t wanted = std::uint64_t{names} * 2;
    std::uint64_t count = kFewestSlots;
    while (count < wanted) count *= 2;
    return count > (std::uint64_t{1} << 31) ? 0 : count;
}

}  // namespace

NameIndex::~NameIndex() { Release(); }

void NameIndex::Release() {
    if (entries_ == nullptr) return;  // the usual case of a small bag: no call at all
    Free(entries_);
    entries_ = nullptr;
    marks_ = nullptr;
    mask_ = 0;
    capacity_ = 0;
}

bool NameIndex::TakeTable(std::uint64_t count, NameBagEntry*** entries, std::uint8_t** marks) {
    const auto slots = static_cast<std::size_t>(count);
    auto* block = static_cast<unsigned char*>(Allocate((sizeof(NameBagEntry*) + 1) * slots));
    if (block == nullptr) return false;
    *entries = reinterpret_cast<NameBagEntry**>(block);
    *marks = block + sizeof(NameBagEntry*) * slots;
    return true;
}

bool NameIndex::Reserve(std::uint32_t names) {
    if (HasRoomFor(names)) return true;
    const std::uint64_t count = SlotsFor(names);
    NameBagEntry** entries = nullptr;
    std::uint8_t* marks = nullptr;
    if (count == 0 || !TakeTable(count, &entries, &marks)) return false;
    std::memset(marks, kFree, static_cast<std::size_t>(count));
    const auto mask = static_cast<std::uint32_t>(count - 1);
    if (active()) {
        for (std::uint32_t i = 0; i <= mask_; ++i) {
            if (marks_[i] == kFree) continue;
            std::uint32_t at = entries_[i]->nameHash & mask;
            while (marks[at] != kFree) at = (at + 1) & mask;
            entries[at] = entries_[i];
            marks[at] = marks_[i];
        }
    }
    Free(entries_);
    entries_ = entries;
    marks_ = marks;
    mask_ = mask;
    capacity_ = static_cast<std::uint32_t>(count / 2);
    return true;
}

bool NameIndex::InsertIfAbsent(NameBagEntry* entry, std::uint32_t hash) {
    std::uint32_t at = 0;
    if (Find(entry->Name(), hash, &at) != nullptr) return false;
    Fill(at, entry, hash);
    return true;
}

std::uint32_t NameIndex::SlotOf(const NameBagEntry* entry, std::uint32_t hash) const {
    const std::uint8_t mark = MarkOf(hash);
    std::uint32_t at = hash & mask_;
    while (marks_[at] != mark || entries_[at] != entry) at = (at + 1) & mask_;
    return at;
}

void NameIndex::Replace(const NameBagEntry* entry, std::uint32_t hash, NameBagEntry* replacement) {
    const std::uint32_t slot = SlotOf(entry, hash);
    if (replacement != nullptr) {
        entries_[slot] = replacement;
        return;
    }
    Erase(slot);
}

// Backward-shift deletion: every later slot of the run whose home lies at or
// before the gap moves into it, so no search ever stops early at the gap.
void NameIndex::Erase(std::uint32_t slot) {
    std::uint32_t gap = slot;
    for (std::uint32_t at = (gap + 1) & mask_; marks_[at] != kFree; at = (at + 1) & mask_) {
        const std::uint32_t home = entries_[at]->nameHash & mask_;
        // Distance from home to `at` and from home to the gap, both going forward.
        if (((at - home) & mask_) >= ((at - gap) & mask_)) {
            entries_[gap] = entries_[at];
            marks_[gap] = marks_[at];
            gap = at;
        }
    }
    marks_[gap] = kFree;
}

}  // namespace attrclient
