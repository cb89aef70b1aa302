// The inline-or-heap array: where each reservation puts the items, which
// blocks it takes and frees, and what a failed allocation leaves.
#include "runtime/scratch_array.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace attrclient {
namespace {

using testing::FaultAllocator;
using Array = ScratchArray<std::uint32_t, 4>;

struct Step {
    bool keeping;           // ReserveKeeping rather than Reserve
    std::size_t count;
    bool onHeap;
    std::size_t capacity;
    std::size_t allocated;  // size of the block taken by this step, 0 for none
    std::size_t live;       // blocks held after it
};

// One array through a sequence of reservations.
void RunSteps(const std::vector<Step>& steps) {
    FaultAllocator allocator;
    Array array;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        allocator.ResetCounts();
        ASSERT_TRUE(step.keeping ? array.ReserveKeeping(step.count) : array.Reserve(step.count));
        EXPECT_EQ(array.onHeap(), step.onHeap);
        EXPECT_EQ(array.capacity(), step.capacity);
        const std::vector<std::size_t> expected =
            step.allocated == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{step.allocated};
        EXPECT_EQ(allocator.sizes(), expected);
        // Every item of the room can be written and read back.
        for (std::size_t n = 0; n < step.count; ++n) array[n] = static_cast<std::uint32_t>(n * 7);
        for (std::size_t n = 0; n < step.count; ++n) ASSERT_EQ(array.data()[n], n * 7);
        EXPECT_EQ(allocator.liveBlocks(), step.live);
    }
}

TEST(ScratchArray, ReserveTakesExactlyWhatIsAskedAndFreesWhatItHeld) {
    RunSteps({
        {false, 0, false, 4, 0, 0},
        {false, 4, false, 4, 0, 0},
        {false, 5, true, 5, 5 * 4, 1},
        {false, 3, false, 4, 0, 0},    // back inline: the block is freed
        {false, 9, true, 9, 9 * 4, 1},
        {false, 6, true, 6, 6 * 4, 1},  // smaller, still a new block of exactly the size
    });
}

TEST(ScratchArray, ReserveKeepingReusesABlockLargeEnough) {
    RunSteps({
        {true, 10, true, 10, 10 * 4, 1},
        {true, 2, false, 4, 0, 1},  // inline, the block stays held
        {true, 7, true, 10, 0, 1},  // the held block serves
        {true, 11, true, 11, 11 * 4, 1},
        {false, 2, false, 4, 0, 0},  // an exact reservation lets it go
    });
}

TEST(ScratchArray, TheDestructorFreesTheBlockHeldInlineOrNot) {
    for (std::size_t last : {2u, 8u}) {
        FaultAllocator allocator;
        {
            Array array;
            ASSERT_TRUE(array.ReserveKeeping(10));
            ASSERT_TRUE(array.ReserveKeeping(last));
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
}

TEST(ScratchArray, AFailedAllocationLeavesTheInlineRoom) {
    for (bool keeping : {false, true}) {
        SCOPED_TRACE(keeping);
        FaultAllocator allocator;
        Array array;
        ASSERT_TRUE(array.Reserve(6));
        allocator.FailAt(1);
        EXPECT_FALSE(keeping ? array.ReserveKeeping(20) : array.Reserve(20));
        EXPECT_FALSE(array.onHeap());
        EXPECT_EQ(array.capacity(), 4u);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
}

TEST(ScratchArray, ACountWhoseSizeWouldWrapIsRefusedUnallocated) {
    FaultAllocator allocator;
    Array array;
    EXPECT_FALSE(array.Reserve(SIZE_MAX / 2));
    EXPECT_FALSE(array.ReserveKeeping(SIZE_MAX / 2));
    EXPECT_EQ(allocator.allocations(), 0u);
}

}  // namespace
}  // namespace attrclient
