// A small open-addressing table of names (linear probing, at most half full)
// for a user that keeps the names itself: a slot holds one small value of the
// user's (an entry's address or index) and a mark of seven bits of its name's
// hash, so that a search looks at a user's name only where the marks agree,
// and an empty table is made by clearing one byte a slot. The user gives each
// name's 32-bit hash, well mixed: its low bits place the name, its top seven
// mark it.
#pragma once

#include "runtime/allocation.h"
#include "platform/debug_check.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace attrclient {

// Slots for `names` names: a power of two, at least 16 and twice the names,
// so that probe runs stay short and a free slot ends every search; 0 when no
// table could be that large (more than 2^31 slots).
std::uint64_t NameTableSlots(std::uint64_t names);

// Up to kInlineSlots slots live inside the table itself, for a table made and
// dropped within one operation; beyond, and always when it is 0, one block
// from the allocator holds them.
template <class Value, std::uint32_t kInlineSlots = 0>
class NameTable {
    static_assert(std::is_trivially_copyable_v<Value>);
    static_assert(kInlineSlots == 0 || (std::has_single_bit(kInlineSlots) && kInlineSlots >= 16));

public:
    NameTable() = default;
    ~NameTable() { FreeBlock(); }
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    // In use: it has slots (Reset or Reserve made them), until Release.
    bool active() const { return mask_ != 0; }
    // Whether the table holds `names` names, one or more, without growing;
    // never when not in use (no slots: room for none).
    bool HasRoomFor(std::uint32_t names) const { return names <= (mask_ + 1) / 2; }

    // Empties the table, with room for `names` names. False when the memory
    // cannot be had; the table is then not in use.
    bool Reset(std::uint32_t names) {
        Release();
        const std::uint64_t slots = NameTableSlots(names);
        if (slots == 0 || !TakeSlots(slots, &values_, &marks_, true)) return false;
        std::memset(marks_, kFree, static_cast<std::size_t>(slots));
        mask_ = static_cast<std::uint32_t>(slots - 1);
        return true;
    }

    // Room for `names` names in all, keeping those it holds; `hashOf(value)`
    // gives the hash of a held value's name. False when the memory cannot be
    // had; the table is then as it was.
    template <class HashOf>
    bool Reserve(std::uint32_t names, HashOf hashOf) {
        if (active() && HasRoomFor(names)) return true;
        const std::uint64_t slots = NameTableSlots(names);
        Value* values = nullptr;
        std::uint8_t* marks = nullptr;
        // The inline slots serve only when they hold nothing yet.
        if (slots == 0 || !TakeSlots(slots, &values, &marks, !active())) return false;
        std::memset(marks, kFree, static_cast<std::size_t>(slots));
        const auto mask = static_cast<std::uint32_t>(slots - 1);
        // Taken once: a store of a mark could alias the table's own fields.
        const Value* const oldValues = values_;
        const std::uint8_t* const oldMarks = marks_;
        const std::uint32_t oldSlots = active() ? mask_ + 1 : 0;
        for (std::uint32_t i = 0; i < oldSlots; ++i) {
            if (oldMarks[i] == kFree) continue;
            std::uint32_t at = hashOf(oldValues[i]) & mask;
            while (marks[at] != kFree) at = (at + 1) & mask;
            values[at] = oldValues[i];
            marks[at] = oldMarks[i];
        }
        FreeBlock();
        values_ = values;
        marks_ = marks;
        mask_ = mask;
        ATTR_DEBUG_CHECK(Consistent(hashOf));
        return true;
    }

    // Where a search ended: the slot holding the name, or, when it is not
    // held, the free slot where it would go.
    struct Probe {
        std::uint32_t slot;
        bool found;
    };
    // Searches for the name of that hash; `matches(value)` tells whether a
    // held value is of that name, and is asked only where the marks agree.
    template <class Matches>
    Probe Find(std::uint32_t hash, Matches matches) const {
        // A table in use always has a free slot, which ends every probe run.
        ATTR_DEBUG_CHECK(active());
        const std::uint8_t mark = MarkOf(hash);
        for (std::uint32_t at = hash & mask_;; at = (at + 1) & mask_) {
            if (marks_[at] == kFree) return {at, false};
            if (marks_[at] == mark && matches(values_[at])) return {at, true};
        }
    }
    // The free slot where a name of that hash goes, the name not being held.
    std::uint32_t FreeSlot(std::uint32_t hash) const {
        std::uint32_t at = hash & mask_;
        while (marks_[at] != kFree) at = (at + 1) & mask_;
        return at;
    }

    // The value of a slot that Find found.
    Value ValueAt(std::uint32_t slot) const { return values_[slot]; }
    // Holds `value` for a name of that hash in the free slot that Find or
    // FreeSlot gave for it, nothing having been put in or taken out since.
    // The table must have room for one more name (HasRoomFor).
    void Fill(std::uint32_t slot, std::uint32_t hash, Value value) {
        ATTR_DEBUG_CHECK(active() && ((slot <= mask_) & (marks_[slot & mask_] == kFree) &
                                      (slot == FreeSlot(hash)) & HasRoomFor(held_ + 1)));
        values_[slot] = value;
        marks_[slot] = MarkOf(hash);
        ++held_;
    }
    // How many names the table holds.
    std::uint32_t size() const { return held_; }
    // Gives a held slot another value, of the same name.
    void Replace(std::uint32_t slot, Value value) {
        ATTR_DEBUG_CHECK(Held(slot));
        values_[slot] = value;
    }
    // Frees a held slot: every later slot of its run whose home lies at or
    // before the gap moves into it (backward shift), so that no search ever
    // stops early at the gap. `hashOf` as for Reserve.
    template <class HashOf>
    void Erase(std::uint32_t slot, HashOf hashOf) {
        ATTR_DEBUG_CHECK(Held(slot));
        std::uint32_t gap = slot;
        for (std::uint32_t at = (gap + 1) & mask_; marks_[at] != kFree; at = (at + 1) & mask_) {
            const std::uint32_t home = hashOf(values_[at]) & mask_;
            // Distance from home to `at` and from home to the gap, both going forward.
            if (((at - home) & mask_) >= ((at - gap) & mask_)) {
                values_[gap] = values_[at];
                marks_[gap] = marks_[at];
                gap = at;
            }
        }
        marks_[gap] = kFree;
        --held_;
        ATTR_DEBUG_CHECK(Consistent(hashOf));
    }

    // Forgets every name and gives the memory back; the table is then not in use.
    void Release() {
        FreeBlock();
        values_ = nullptr;
        marks_ = nullptr;
        mask_ = 0;
        held_ = 0;
    }

    // What debug builds check after each change that moves slots: every held
    // value's mark is its hash's and no free slot lies between its home and
    // it, which is what lets a search stop at the first free slot; a free
    // slot is left. (The findings are folded together rather than returned
    // one by one: none of them can fail unless the table is broken.)
    template <class HashOf>
    bool Consistent(HashOf hashOf) const {
        bool holds = active() | ((values_ == nullptr) & (held_ == 0));
        std::uint32_t held = 0;
        for (std::uint32_t i = 0; active() && i <= mask_; ++i) {
            if (marks_[i] == kFree) continue;
            ++held;
            const std::uint32_t hash = hashOf(values_[i]);
            holds &= marks_[i] == MarkOf(hash);
            for (std::uint32_t at = hash & mask_; at != i; at = (at + 1) & mask_) holds &= marks_[at] != kFree;
        }
        return holds & (held == held_) & (held <= (mask_ + 1) / 2);
    }

private:
    static constexpr std::uint8_t kFree = 0;
    // Seven bits of the hash that a place in a table of up to 2^25 slots does
    // not use, and the top bit, so that no mark is kFree.
    static std::uint8_t MarkOf(std::uint32_t hash) { return static_cast<std::uint8_t>(0x80 | hash >> 25); }

    bool Held(std::uint32_t slot) const { return active() && ((slot <= mask_) & (marks_[slot & mask_] != kFree)); }

    // Slots for `slots` values (a power of two), the values first and then
    // the marks, which are not cleared; inline when they fit and `mayBeInline`.
    bool TakeSlots(std::uint64_t slots, Value** values, std::uint8_t** marks, bool mayBeInline) {
        const auto count = static_cast<std::size_t>(slots);
        unsigned char* block = nullptr;
        if constexpr (kInlineSlots != 0) {
            if (mayBeInline && count <= kInlineSlots) block = storage_.bytes;
        } else {
            static_cast<void>(mayBeInline);
        }
        if (block == nullptr) block = static_cast<unsigned char*>(Allocate((sizeof(Value) + 1) * count));
        if (block == nullptr) return false;
        *values = reinterpret_cast<Value*>(block);
        *marks = block + sizeof(Value) * count;
        return true;
    }
    void FreeBlock() {
        if (values_ == nullptr) return;  // the usual case of a small bag: no call at all
        if constexpr (kInlineSlots != 0) {
            if (reinterpret_cast<unsigned char*>(values_) == storage_.bytes) return;
        }
        Free(values_);
    }

    template <std::uint32_t N>
    struct Storage {
        alignas(Value) unsigned char bytes[(sizeof(Value) + 1) * N];
    };
    struct NoStorage {};

    Value* values_ = nullptr;      // the slots' block: the values, then the marks
    std::uint8_t* marks_ = nullptr;
    std::uint32_t mask_ = 0;       // slots - 1 while in use, else 0
    std::uint32_t held_ = 0;       // slots not free
    [[no_unique_address]] std::conditional_t<kInlineSlots != 0, Storage<kInlineSlots>, NoStorage> storage_;
};

// Sixty-four bits, one for each class of a name's hash (its top six bits),
// for the few names looked through without a table: only a name whose class
// was seen already can repeat one before it, and nothing needs clearing.
class SeenHashes {
public:
    // Whether a hash of that class was seen before; from now on it has been.
    bool TestAndSet(std::uint32_t hash) {
        const std::uint64_t bit = std::uint64_t{1} << (hash >> 26);
        // A bit set already stays so: only a new one is stored.
        if ((bits_ & bit) != 0) return true;
        bits_ |= bit;
        return false;
    }

private:
    std::uint64_t bits_ = 0;
};

}  // namespace attrclient
