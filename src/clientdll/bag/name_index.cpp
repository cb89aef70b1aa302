#include "clientdll/bag/name_index.h"

#include "clientdll/bag/name_bag_entry.h"
#include "clientdll/frame/allocation.h"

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
    if (slots_ == nullptr) return;  // the usual case of a small bag: no call at all
    Free(slots_);
    slots_ = nullptr;
    mask_ = 0;
    used_ = 0;
    prepared_ = false;
}

bool NameIndex::Prepare(std::uint32_t names) {
    const std::uint64_t count = SlotsFor(names);
    if (count == 0) return false;
    auto* table = static_cast<Slot*>(Allocate(sizeof(Slot) * static_cast<std::size_t>(count)));
    if (table == nullptr) return false;
    Free(slots_);
    slots_ = table;
    mask_ = static_cast<std::uint32_t>(count - 1);
    used_ = 0;
    prepared_ = true;
    return true;
}

void NameIndex::Activate() {
    std::memset(slots_, 0, sizeof(Slot) * (std::size_t{mask_} + 1));
    prepared_ = false;
}

bool NameIndex::Reserve(std::uint32_t names) {
    if (HasRoomFor(names)) return true;
    const std::uint64_t count = SlotsFor(names);
    if (count == 0) return false;
    auto* fresh = static_cast<Slot*>(Allocate(sizeof(Slot) * static_cast<std::size_t>(count)));
    if (fresh == nullptr) return false;
    std::memset(fresh, 0, sizeof(Slot) * static_cast<std::size_t>(count));
    const auto mask = static_cast<std::uint32_t>(count - 1);
    if (active()) {
        for (std::uint32_t i = 0; i <= mask_; ++i) {
            if (slots_[i].entry == nullptr) continue;
            std::uint32_t at = slots_[i].hash & mask;
            while (fresh[at].entry != nullptr) at = (at + 1) & mask;
            fresh[at] = slots_[i];
        }
    }
    Free(slots_);
    slots_ = fresh;
    mask_ = mask;
    prepared_ = false;
    return true;
}

NameBagEntry* NameIndex::Find(const CountedString& name, std::uint32_t hash, std::uint32_t* freeSlot) const {
    for (std::uint32_t at = hash & mask_;; at = (at + 1) & mask_) {
        const Slot& slot = slots_[at];
        if (slot.entry == nullptr) {
            *freeSlot = at;
            return nullptr;
        }
        if (slot.hash == hash && slot.entry->NameEquals(name)) return slot.entry;
    }
}

bool NameIndex::InsertIfAbsent(NameBagEntry* entry, std::uint32_t hash) {
    const CountedString name = entry->Name();
    std::uint32_t at = hash & mask_;
    for (; slots_[at].entry != nullptr; at = (at + 1) & mask_)
        if (slots_[at].hash == hash && slots_[at].entry->NameEquals(name)) return false;
    slots_[at] = Slot{entry, hash};
    ++used_;
    return true;
}

std::size_t NameIndex::SlotOf(const NameBagEntry* entry, std::uint32_t hash) const {
    std::uint32_t at = hash & mask_;
    while (slots_[at].entry != entry) at = (at + 1) & mask_;
    return at;
}

void NameIndex::Replace(const NameBagEntry* entry, std::uint32_t hash, NameBagEntry* replacement) {
    const std::size_t slot = SlotOf(entry, hash);
    if (replacement != nullptr) {
        slots_[slot].entry = replacement;
        return;
    }
    Erase(slot);
}

// Backward-shift deletion: every later slot of the run whose home lies at or
// before the gap moves into it, so no search ever stops early at the gap.
void NameIndex::Erase(std::size_t slot) {
    auto gap = static_cast<std::uint32_t>(slot);
    for (std::uint32_t at = (gap + 1) & mask_; slots_[at].entry != nullptr; at = (at + 1) & mask_) {
        const std::uint32_t home = slots_[at].hash & mask_;
        // Distance from home to `at` and from home to the gap, both going forward.
        if (((at - home) & mask_) >= ((at - gap) & mask_)) {
            slots_[gap] = slots_[at];
            gap = at;
        }
    }
    slots_[gap] = Slot{nullptr, 0};
    --used_;
}

}  // namespace attrclient
