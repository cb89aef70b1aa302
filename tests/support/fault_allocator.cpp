/*
 * Replaces the seam's allocate and free functions with static ones that find the live
 * FaultAllocator through a file-wide pointer, so one may exist at a time. Allocations are numbered
 * as they arrive, and the number decides whether one fails or goes to the saved function.
 * WalkAllocationFailures builds on this by repeating a run with a later failure each time.
 */
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace attrclient::testing {
namespace {
FaultAllocator* current = nullptr;
}

FaultAllocator::FaultAllocator()
    : savedAllocate_(platform::System().Allocate), savedFree_(platform::System().Free) {
    sizes_.reserve(256);
    live_.reserve(256);
    current = this;
    platform::System().Allocate = &FaultAllocator::Allocate;
    platform::System().Free = &FaultAllocator::Free;
}

FaultAllocator::~FaultAllocator() {
    platform::System().Allocate = savedAllocate_;
    platform::System().Free = savedFree_;
    current = nullptr;
}

void FaultAllocator::FailAt(std::uint64_t n, Mode mode) {
    // Stored as an absolute number: after 10 allocations, FailAt(1) makes number 11 fail.
    failAt_ = n == 0 ? 0 : allocations_ + n;
    mode_ = mode;
}

// The running number, a pending failure and the live blocks are kept, so resetting between steps
// doesn't move the failure.
void FaultAllocator::ResetCounts() {
    sizes_.clear();
    failures_ = 0;
}

void* FaultAllocator::Allocate(std::size_t size) {
    FaultAllocator& self = *current;
    // Failed attempts are numbered and sized as well.
    ++self.allocations_;
    self.sizes_.push_back(size);
    const bool fail = self.failAt_ != 0 && (self.mode_ == Mode::Once ? self.allocations_ == self.failAt_
                                                                       : self.allocations_ >= self.failAt_);
    if (fail) {
        ++self.failures_;
        return nullptr;
    }
    void* block = self.savedAllocate_(size);
    if (block != nullptr) self.live_.push_back(block);
    return block;
}

void FaultAllocator::Free(void* block) {
    FaultAllocator& self = *current;
    auto it = std::find(self.live_.begin(), self.live_.end(), block);
    // Blocks made before this allocator took over are freed as usual.
    if (it != self.live_.end()) {
        *it = self.live_.back();
        // The last entry has filled the gap, so live_ isn't in allocation order.
        self.live_.pop_back();
    }
    self.savedFree_(block);
}

std::uint64_t WalkAllocationFailures(const std::function<void(FaultAllocator&)>& run, FaultAllocator::Mode mode,
                                     std::uint64_t limit) {
    // Code with 3 allocations fails in runs 1 to 3, passes untouched in run 4, and the result is
    // 3. Each run gets a fresh allocator, so numbering restarts.
    for (std::uint64_t n = 1; n <= limit; ++n) {
        FaultAllocator allocator;
        allocator.FailAt(n, mode);
        run(allocator);
        EXPECT_EQ(allocator.liveBlocks(), 0u) << "leak with allocation " << n << " failing";
        if (allocator.failures() == 0) return n - 1;
    }
    ADD_FAILURE() << "allocation walk did not end within " << limit << " runs";
    return limit;
}

}  // namespace attrclient::testing
