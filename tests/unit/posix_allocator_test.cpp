// The POSIX default allocator: every size works, blocks are aligned, blocks
// can be freed on another thread, and memory handed out again is usable.
#if !defined(_WIN32)

#include "platform/posix/posix_allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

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

// Blocks of up to 64 KB are kept by size class and handed out again for any
// size of their class: each must hold the whole size asked for, the first
// time and again from a list, at the edges of the classes too.
TEST(PosixAllocator, KeptBlocksHoldEverySizeOfTheirClass) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "plain malloc blocks under AddressSanitizer";
#else
    const std::size_t sizes[] = {257, 288, 289, 511, 512, 513, 1000, 4095, 4096, 4097, 8193, 32768, 36000,
                                 61440, 61441, 65535, 65536, 65537, 70000};
    for (int round = 0; round < 3; ++round) {
        std::vector<unsigned char*> blocks;
        for (std::size_t size : sizes) {
            auto* b = static_cast<unsigned char*>(Allocate(size));
            ASSERT_NE(b, nullptr) << size;
            // The allocator's header is the 16 bytes in front of the payload.
            EXPECT_GE(malloc_usable_size(b - 16), size + 16) << size << " in round " << round;
            std::memset(b, static_cast<int>(size & 0xFF), size);
            blocks.push_back(b);
        }
        for (std::size_t i = 0; i < blocks.size(); ++i)
            for (std::size_t at : {std::size_t{0}, sizes[i] / 2, sizes[i] - 1})
                ASSERT_EQ(blocks[i][at], static_cast<unsigned char>(sizes[i] & 0xFF)) << sizes[i];
        // Freed largest first, so that the next round hands a block of each
        // class to a size that may be larger than the one it had.
        for (std::size_t i = blocks.size(); i-- > 0;) Free(blocks[i]);
    }
#endif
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
