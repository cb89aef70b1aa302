// The POSIX default allocator: every size works, blocks are aligned, blocks
// can be freed on another thread, memory handed out again is usable, and
// what the caches keep is bounded for all threads together and given back
// when a thread ends.
#if !defined(_WIN32)

#include "platform/posix/posix_allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#include <cerrno>
#include <cstdint>
#include <barrier>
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
            // The allocator's header is the 16 bytes in front of the payload;
            // blocks of 16 KB and more are mappings, not malloc's.
            if (size <= 8193) {
                EXPECT_GE(malloc_usable_size(b - 16), size + 16) << size << " in round " << round;
            }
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

// Every thread frees more than the caches may keep, of small and medium
// blocks, then waits with its lists alive: together they hold no more than
// the process's bound, each no more than its own, and every lease is back
// once they have ended. The blocks' contents show that none was handed out
// twice while the leases moved between threads.
TEST(PosixAllocator, CachesAreBoundedForTheProcessAndGivenBackAtThreadEnd) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "plain malloc blocks under AddressSanitizer";
#else
    const CacheUse before = CachedBytes();
    ASSERT_GT(before.processBound, 0u);
    // Together more than the process may keep, each more than a thread may.
    const int kThreads = static_cast<int>(before.processBound / before.threadBound) + 2;
    std::barrier freed(kThreads + 1), measured(kThreads + 1);
    std::vector<std::size_t> perThread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> blocks;
            const std::size_t blockCount = before.threadBound / 60000 + 64;
            for (std::size_t i = 0; i < blockCount; ++i) {
                for (std::size_t size : {std::size_t{60000}, std::size_t{48}, std::size_t{250}, std::size_t{3000}}) {
                    auto* b = static_cast<unsigned char*>(Allocate(size));
                    ASSERT_NE(b, nullptr);
                    b[0] = b[size - 1] = static_cast<unsigned char>(t);
                    blocks.push_back(b);
                }
            }
            for (unsigned char* b : blocks) {
                EXPECT_EQ(b[0], static_cast<unsigned char>(t));
                Free(b);
            }
            perThread[t] = CachedBytes().thisThread;
            freed.arrive_and_wait();
            measured.arrive_and_wait();
        });
    freed.arrive_and_wait();
    const CacheUse alive = CachedBytes();
    measured.arrive_and_wait();
    for (std::thread& t : threads) t.join();

    EXPECT_LE(alive.process, alive.processBound);
    // More was freed than the process may keep, so the threads used it up.
    EXPECT_GT(alive.process, alive.processBound / 2);
    for (std::size_t held : perThread) EXPECT_LE(held, alive.threadBound);
    EXPECT_EQ(CachedBytes().process, before.process);
#endif
}

// A thread that takes its blocks out of its lists again gives back the
// lease it no longer holds blocks for, so that another thread can keep its
// own.
TEST(PosixAllocator, ALeaseWithoutBlocksGoesBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "plain malloc blocks under AddressSanitizer";
#else
    std::thread([] {
        std::vector<void*> blocks;
        for (int i = 0; i < 100; ++i) blocks.push_back(Allocate(60000));
        for (void* b : blocks) Free(b);
        const std::size_t full = CachedBytes().thisThread;
        EXPECT_GT(full, std::size_t{5} << 20);
        for (void*& b : blocks) b = Allocate(60000);
        EXPECT_LE(CachedBytes().thisThread, std::size_t{1} << 20);
        for (void* b : blocks) Free(b);
    }).join();
#endif
}

// Large blocks are mappings: freed ones are kept for the next large block up
// to a bound for the process, a block of the same size is one kept, and one
// larger than the bound goes back at once.
TEST(PosixAllocator, LargeBlocksKeptUpToTheirBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "plain malloc blocks under AddressSanitizer";
#else
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "large blocks are malloc blocks under valgrind";
    const CacheUse before = CachedBytes();
    ASSERT_GT(before.largeBound, std::size_t{4} << 20);
    const std::size_t size = std::size_t{1} << 20;
    auto* first = static_cast<unsigned char*>(Allocate(size));
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, size);
    Free(first);
    EXPECT_GT(CachedBytes().large, before.large);
    EXPECT_LE(CachedBytes().large, before.largeBound);
    auto* again = static_cast<unsigned char*>(Allocate(size - 100));
    EXPECT_EQ(again, first);
    Free(again);

    std::vector<unsigned char*> many;
    for (std::size_t i = 0; i < 2 * before.largeBound / size; ++i) {
        many.push_back(static_cast<unsigned char*>(Allocate(size)));
        ASSERT_NE(many.back(), nullptr);
        many.back()[size - 1] = static_cast<unsigned char>(i);
    }
    for (std::size_t i = 0; i < many.size(); ++i) EXPECT_EQ(many[i][size - 1], static_cast<unsigned char>(i));
    for (unsigned char* b : many) Free(b);
    EXPECT_LE(CachedBytes().large, before.largeBound);

    const std::size_t kept = CachedBytes().large;
    void* huge = Allocate(before.largeBound + 1);
    ASSERT_NE(huge, nullptr);
    Free(huge);
    EXPECT_EQ(CachedBytes().large, kept);
#endif
}

// Mapped blocks (medium ones of 16 KB and more, large ones) begin on a cache
// line, where copies into them run fastest, and a mapping not kept goes
// back whole, its header's offset into the mapping undone.
TEST(PosixAllocator, MappedBlocksBeginOnACacheLineAndGoBackWhole) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "plain malloc blocks under AddressSanitizer";
#else
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "mapped blocks are malloc blocks under valgrind";
    const std::size_t pastBound = CachedBytes().largeBound + 1;
    // A fresh thread, whose lists may keep a medium block, so that it is mapped.
    std::thread([pastBound] {
        for (const std::size_t size : {std::size_t{61440}, std::size_t{1} << 20, pastBound}) {
            auto* b = static_cast<unsigned char*>(Allocate(size));
            ASSERT_NE(b, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 64, 0u) << size;
            std::memset(b, 0x5A, size);
            Free(b);
        }
        auto* huge = static_cast<unsigned char*>(Allocate(pastBound));
        ASSERT_NE(huge, nullptr);
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        void* first = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(huge) / page * page);
        void* last = reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(huge) + pastBound - 1) / page * page);
        Free(huge);
        // Too large to keep: both ends of its mapping are gone.
        EXPECT_EQ(msync(first, page, MS_ASYNC), -1);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(msync(last, page, MS_ASYNC), -1);
    }).join();
#endif
}

TEST(PosixAllocator, HugeRequestsFailCleanly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer stops the process on such a request";
#else
    EXPECT_EQ(Allocate(SIZE_MAX - 4), nullptr);
    // More than any machine maps: the mapping of a large block fails.
    EXPECT_EQ(Allocate(std::size_t{1} << 50), nullptr);
#endif
}

}  // namespace
}  // namespace attrclient::platform::posix

#endif
