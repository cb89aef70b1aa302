// Memory the engine holds between calls (a reply kept for its retry, and the
// room spared for the next one), counted against a budget its host sets, so
// that a host serving many callers can bound what they hold together. With
// no budget the memory is bounded by the allocator alone.
#pragma once

#include "runtime/allocation.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace attrclient::refdriver {

class IMemoryBudget {
public:
    // Counts `bytes` more as held, or refuses them (nothing counted).
    virtual bool Take(std::size_t bytes) = 0;
    virtual void Give(std::size_t bytes) = 0;

protected:
    ~IMemoryBudget() = default;
};

// A heap block whose size is counted against a budget for as long as it is
// held. Moving it moves the count with it.
class ChargedBlock {
public:
    ChargedBlock() = default;
    explicit ChargedBlock(IMemoryBudget* budget) : budget_(budget) {}
    ~ChargedBlock() { Reset(); }
    ChargedBlock(ChargedBlock&& other) noexcept
        : block_(std::move(other.block_)), budget_(other.budget_) {}
    ChargedBlock& operator=(ChargedBlock&& other) noexcept {
        if (this != &other) {
            Reset();
            block_ = std::move(other.block_);
            budget_ = other.budget_;
        }
        return *this;
    }
    ChargedBlock(const ChargedBlock&) = delete;
    ChargedBlock& operator=(const ChargedBlock&) = delete;

    // Replaces the block with one of `size` bytes that begins with the first
    // `keep` bytes of this one; an empty block takes its planned size at
    // once, when that is larger. False, and the block as it was, when the
    // budget or the allocator refuses.
    bool Resize(std::size_t size, std::size_t keep) {
        const std::size_t planned = std::exchange(planned_, 0);
        if (!block_ && planned > size && Replace(planned, 0)) return true;
        return Replace(size, keep);
    }
    // The size the block is likely to grow to the next time it is used,
    // taken in one allocation rather than by doubling and copying; it holds
    // no memory. Any use of Resize forgets it.
    void Plan(std::size_t size) { planned_ = size; }
    void Reset() {
        if (!block_) return;
        if (budget_ != nullptr) budget_->Give(block_.size());
        block_ = HeapBlock();
    }

    unsigned char* data() const { return block_.data(); }
    std::size_t size() const { return block_.size(); }
    explicit operator bool() const { return static_cast<bool>(block_); }

private:
    bool Replace(std::size_t size, std::size_t keep) {
        const std::size_t held = block_.size();
        if (budget_ != nullptr && size > held && !budget_->Take(size - held)) return false;
        HeapBlock resized(size);
        if (!resized) {
            if (budget_ != nullptr && size > held) budget_->Give(size - held);
            return false;
        }
        if (keep != 0) std::memcpy(resized.data(), block_.data(), keep);
        block_ = std::move(resized);
        if (budget_ != nullptr && held > size) budget_->Give(held - size);
        return true;
    }

    HeapBlock block_;
    IMemoryBudget* budget_ = nullptr;
    std::size_t planned_ = 0;
};

}  // namespace attrclient::refdriver
