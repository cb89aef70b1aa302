// The POSIX default allocator: every size works, blocks are aligned, blocks
// can be freed on another thread, and memory handed out again is usable.
#if !defined(_WIN32)

#include "platform/posix/posix_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace attrclient::platform::posix {
namespace {

TEST(PosixAllocator, EverySizeIsAlignedAndWritable) {
    std::vector<void*> blocks;
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 255u, 256u, 257u, 512u, 513u, 4096u, 70000u}) {
        void* b = Allocate(size);
        ASSERT_NE(b, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u) << size;
        std::memset(b, 0xA5, size);
        blocks.push_back(b);
    }
    for (void* b : blocks) Free(b);
    Free(nullptr);
}

TEST(PosixAllocator, ReusedBlocksDoNotOverlap) {
    for (int round = 0; round < 3; ++round) {
        std::vector<unsigned char*> blocks;
        for (int i = 0; i < 200; ++i) {
            auto* b = static_cast<unsigned char*>(Allocate(48));
            std::memset(b, i, 48);
            blocks.push_back(b);
        }
        for (int i = 0; i < 200; ++i)
            for (int j = 0; j < 48; ++j) ASSERT_EQ(blocks[i][j], static_cast<unsigned char>(i));
        for (unsigned char* b : blocks) Free(b);
    }
}

TEST(PosixAllocator, BlocksFreedOnAnotherThread) {
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(Allocate(static_cast<std::size_t>(i % 600) + 1));
    std::thread other([&] {
        for (void* b : blocks) Free(b);
        // This thread's lists go back to malloc when it ends.
        for (int i = 0; i < 100; ++i) Free(Allocate(32));
    });
    other.join();
    for (int i = 0; i < 100; ++i) Free(Allocate(32));
}

TEST(PosixAllocator, HugeRequestsFailCleanly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer stops the process on such a request";
#else
    EXPECT_EQ(Allocate(SIZE_MAX - 4), nullptr);
#endif
}

}  // namespace
}  // namespace attrclient::platform::posix

#endif
