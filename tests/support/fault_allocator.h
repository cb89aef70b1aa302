// Test allocator behind the allocation seam: counts every allocation with its
// size, tracks live blocks, and fails the N-th allocation once or from then on.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace attrclient::testing {

class FaultAllocator {
public:
    enum class Mode { Once, FromThenOn };

    FaultAllocator();
    ~FaultAllocator();
    FaultAllocator(const FaultAllocator&) = delete;
    FaultAllocator& operator=(const FaultAllocator&) = delete;

    // Fails allocation number n (1-based, counted from now); 0 fails none.
    void FailAt(std::uint64_t n, Mode mode = Mode::Once);
    void FailNone() { FailAt(0); }

    std::uint64_t allocations() const { return allocations_; }
    std::uint64_t failures() const { return failures_; }
    // Blocks allocated and not yet freed.
    std::size_t liveBlocks() const { return live_.size(); }
    // Sizes of every allocation made since construction or ResetCounts, in order.
    const std::vector<std::size_t>& sizes() const { return sizes_; }
    void ResetCounts();

private:
    static void* Allocate(std::size_t size);
    static void Free(void* block);

    void* (*savedAllocate_)(std::size_t);
    void (*savedFree_)(void*);
    std::uint64_t allocations_ = 0;
    std::uint64_t failures_ = 0;
    std::uint64_t failAt_ = 0;
    Mode mode_ = Mode::Once;
    std::vector<std::size_t> sizes_;
    std::vector<void*> live_;
};

// Runs `run` with the first, second, third ... allocation failing (once, or
// from then on), until a run in which nothing failed. After each run it checks
// that every block was freed. `run` can ask the allocator whether a failure was
// injected (failures() > 0) to know which result to expect. Returns the number
// of allocation points found.
std::uint64_t WalkAllocationFailures(const std::function<void(FaultAllocator&)>& run,
                                     FaultAllocator::Mode mode = FaultAllocator::Mode::Once,
                                     std::uint64_t limit = 10000);

}  // namespace attrclient::testing
