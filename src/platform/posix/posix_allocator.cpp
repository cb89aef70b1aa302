// The library allocates one bag entry per value and one buffer per string or
// binary value, so a parsed reply costs a few dozen small allocations; malloc
// and free are most of the cost of reading a bag. Freed blocks of up to 256
// bytes are kept in a per-thread list per size class (16-byte steps) and
// handed out again. Blocks of up to 64 KB (the largest value) are kept too,
// in classes of eight steps per power of two: malloc itself is dear at those
// sizes, and a reply of many large values freed back to it grows its top
// past its trim threshold, so that every reply of that size faults its pages
// in afresh. Medium blocks of 16 KB and more are mappings of their own, and
// so are larger blocks (posix_large_blocks.h).
// A block may be freed on another thread than the one that allocated it: it
// then joins that thread's lists.
//
// What the lists keep is bounded per thread and for all threads together:
// a thread leases its bytes from one count of the process, so that a
// process of many threads keeps no more than one of a few. Each thread's
// lists go back to malloc, and its lease to the process, when it ends.
//
// Under AddressSanitizer, or with ATTR_PLAIN_MALLOC defined (the benchmark
// that measures what the lists cost in memory), blocks are plain malloc
// blocks, so that a sanitizer sees every allocation at its exact size.
#include "platform/posix/posix_allocator.h"

#include "platform/posix/posix_large_blocks.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define ATTR_HAVE_VALGRIND_H 1
#else
#define ATTR_HAVE_VALGRIND_H 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ATTR_PLAIN_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ATTR_PLAIN_MALLOC 1
#endif
#endif

namespace attrclient::platform::posix {

#if defined(ATTR_PLAIN_MALLOC)

void* Allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void Free(void* block) { std::free(block); }
CacheUse CachedBytes() { return CacheUse{}; }

#else

namespace {

constexpr std::size_t kHeader = 16;  // keeps malloc's 16-byte alignment
constexpr std::size_t kStep = 16;
constexpr std::size_t kClasses = 16;  // payloads of up to 256 bytes
// Blocks each small list keeps at most: enough for everything a reply of a
// few thousand values frees (an entry and a value buffer each), which would
// otherwise go back to malloc at every such reply.
constexpr std::uint16_t kMaxKept = 4352;
// Medium classes: payloads of 257 bytes to 64 KB, eight to a power of two
// (a block is at most an eighth larger than asked), 8 powers of two.
constexpr unsigned kStepsPerOctave = 8;
constexpr unsigned kFirstOctave = 8;  // the first class above 256 bytes
constexpr unsigned kOctaves = 8;
constexpr std::size_t kLargestMedium = std::size_t{1} << (kFirstOctave + kOctaves);
constexpr std::uint32_t kFirstMedium = kClasses;
constexpr std::uint32_t kMediumClasses = kOctaves * kStepsPerOctave;
// The class of a block larger than the medium ones, a mapping of its own
// size. It has a list slot of its own, always full, so that Free tells it
// apart with the one test that it makes anyway.
constexpr std::uint32_t kLarge = kFirstMedium + kMediumClasses;

// What the lists may hold, counted in whole blocks (headers included). All
// threads together hold at most kProcessCacheBytes, so that many threads cost
// no more than a few; one thread at most kThreadCacheBytes, room for the
// blocks of a reply of 256 values of 60 KB, which malloc would trim and fault
// in again at every such reply, or of several thousand small ones. A thread
// takes its share of the process's bytes in leases of at least kLeaseBytes,
// so that the shared count is touched once per many blocks, and gives back
// what it holds no blocks for beyond kIdleLeaseBytes.
constexpr std::size_t kProcessCacheBytes = std::size_t{32} << 20;
constexpr std::size_t kThreadCacheBytes = std::size_t{20} << 20;
constexpr std::size_t kLeaseBytes = std::size_t{256} << 10;
constexpr std::size_t kIdleLeaseBytes = std::size_t{1} << 20;
// Medium blocks of at least this many bytes, where the thread's lists may
// keep them, are mappings of their own, not malloc's: kept in a thread's
// lists, malloc's blocks pinned the top of the thread's heap, and with it
// everything freed below them: after replies of 256 values of 60 KB, 500 MB
// stayed resident at 32 threads with every object released, against 42 MB
// with mappings.
constexpr std::size_t kMappedMediumBytes = std::size_t{16} << 10;
// Blocks of room a small list is given at a time.
constexpr std::uint16_t kGrantBlocks = 64;

// The header in front of every payload: the block's class, which stays
// there while the block waits in a list (the link is the header's second
// word), so that handing it out again writes nothing but the list's head.
struct Header {
    std::uint32_t sizeClass;
    std::uint32_t mappedPages;  // of 4 KB, for a mapping; 0 for malloc's (not set for small blocks)
    Header* next;               // while in a list
};
static_assert(sizeof(Header) == kHeader);

// The medium class of a payload of more than kClasses * kStep bytes and at
// most kLargestMedium, and the payload bytes of a medium class.
std::uint32_t MediumClass(std::size_t size) {
    const std::size_t below = size - 1;
    const unsigned octave = static_cast<unsigned>(std::bit_width(below)) - 1;
    const unsigned step = static_cast<unsigned>(below >> (octave - 3)) & (kStepsPerOctave - 1);
    return kFirstMedium + (octave - kFirstOctave) * kStepsPerOctave + step;
}
std::size_t MediumBytes(std::uint32_t c) {
    const unsigned index = c - kFirstMedium;
    const unsigned octave = kFirstOctave + index / kStepsPerOctave, step = index % kStepsPerOctave;
    return std::size_t{kStepsPerOctave + step + 1} << (octave - 3);
}
static_assert(kClasses * kStep == 256 && std::size_t{1} << kFirstOctave == 256);
std::size_t SmallBlockBytes(std::size_t c) { return kHeader + (c + 1) * kStep; }

// The bytes every thread has leased, together.
constinit std::atomic<std::size_t> processLeased{0};

// A thread's lists. Trivially destructible and constant-initialised, so that
// reaching them is one thread-local access with no guard: they are on the
// path of every allocation and free. `room` is how many more blocks each
// small list may keep; it is 0 for every list until the thread has an owner,
// who hands the lists back to malloc when the thread ends, and again from
// then on, and always for the medium classes and kLarge: medium blocks are
// counted on the slow path instead. The owner is made when a thread first
// keeps a block.
enum class ListsState : std::uint8_t { Unowned, Owned, Gone };

struct ThreadLists {
    Header* heads[kLarge];
    std::uint16_t room[kLarge + 1];
    ListsState state;
    std::uint16_t granted[kClasses];  // room plus blocks kept, of each small list
    std::size_t leased;               // bytes taken from processLeased
    std::size_t assigned;             // of those: the small lists' granted blocks, the medium blocks kept
};

constinit thread_local ThreadLists lists{};

void GiveBack(ThreadLists& mine, std::size_t bytes) {
    mine.leased -= bytes;
    processLeased.fetch_sub(bytes, std::memory_order_relaxed);
}

// Takes `bytes` more of the process's budget, rounded up to a lease where
// there is room for it; false when the thread or the process has no more.
bool Lease(ThreadLists& mine, std::size_t bytes) {
    if (mine.leased + bytes > kThreadCacheBytes) return false;
    std::size_t want = bytes < kLeaseBytes ? kLeaseBytes : bytes;
    if (mine.leased + want > kThreadCacheBytes) want = kThreadCacheBytes - mine.leased;
    std::size_t taken = processLeased.load(std::memory_order_relaxed);
    for (;;) {
        if (taken + want > kProcessCacheBytes) {
            if (taken + bytes > kProcessCacheBytes) return false;
            want = kProcessCacheBytes - taken;
        }
        if (processLeased.compare_exchange_weak(taken, taken + want, std::memory_order_relaxed)) break;
    }
    mine.leased += want;
    return true;
}

// Whether a block of `bytes` freed now could be kept, as far as the thread
// can tell without leasing: only those are mappings, since a mapping that
// goes back at once costs a system call and its pages' faults each time,
// where malloc reuses its heap. A thread whose lists have no owner yet may.
bool MayKeep(const ThreadLists& mine, std::size_t bytes) {
    if (mine.state == ListsState::Gone) return false;
    if (mine.leased - mine.assigned >= bytes) return true;
    return mine.leased + bytes <= kThreadCacheBytes &&
           processLeased.load(std::memory_order_relaxed) + bytes <= kProcessCacheBytes;
}

// Makes sure the thread's lease has `bytes` not yet assigned, taking back
// the small lists' unused room when the process has no more to lease.
bool MakeRoom(ThreadLists& mine, std::size_t bytes) {
    if (mine.leased - mine.assigned >= bytes) return true;
    if (Lease(mine, bytes - (mine.leased - mine.assigned))) return true;
    for (std::size_t c = 0; c < kClasses; ++c) {
        mine.assigned -= mine.room[c] * SmallBlockBytes(c);
        mine.granted[c] = static_cast<std::uint16_t>(mine.granted[c] - mine.room[c]);
        mine.room[c] = 0;
    }
    return mine.leased - mine.assigned >= bytes;
}

unsigned char* Payload(Header* block) { return reinterpret_cast<unsigned char*>(block) + kHeader; }

// A mapping's header sits this far in, so that its payload begins on a
// cache line: with payloads 16 bytes off a line, a Query of one or eight
// values of 60 KB, whose reply is copied from one large block into another,
// ran some 4% slower. Medium mappings follow the same rule.
constexpr std::size_t kMappedHeaderOffset = 64 - kHeader;
Header* MappedHeader(void* base) {
    return reinterpret_cast<Header*>(static_cast<unsigned char*>(base) + kMappedHeaderOffset);
}
void* MappingOf(Header* block) { return reinterpret_cast<unsigned char*>(block) - kMappedHeaderOffset; }
Header* HeaderOf(void* payload) { return reinterpret_cast<Header*>(static_cast<unsigned char*>(payload) - kHeader); }

// Blocks above the medium classes are mappings of their own (see
// posix_large_blocks.cpp), their size in 4 KB units in the header; under
// valgrind they are malloc blocks (a size of 0), so that it sees them.
bool LargeBlocksFromMalloc() {
#if ATTR_HAVE_VALGRIND_H
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

void* AllocateMapped(std::size_t size) {
    if (size > SIZE_MAX - kMappedHeaderOffset - kHeader) return nullptr;
    Header* block = nullptr;
    std::size_t mapped = 0;
    if (LargeBlocksFromMalloc()) {
        block = static_cast<Header*>(std::malloc(kHeader + size));
    } else if (void* base = MapLargeBlock(kMappedHeaderOffset + kHeader + size, &mapped)) {
        if (mapped / 4096 > UINT32_MAX) {
            UnmapLargeBlock(base, mapped);
            return nullptr;
        }
        block = MappedHeader(base);
    }
    if (block == nullptr) return nullptr;
    block->sizeClass = kLarge;
    block->mappedPages = static_cast<std::uint32_t>(mapped / 4096);
    return Payload(block);
}

void FreeMapped(Header* block) {
    if (block->mappedPages == 0) std::free(block);
    else UnmapLargeBlock(MappingOf(block), std::size_t{block->mappedPages} * 4096);
}

// A block no list keeps: small blocks and some medium ones are malloc's,
// the other medium blocks mappings (a size in the header).
void FreeBlock(Header* block) {
    if (block->sizeClass < kFirstMedium || block->mappedPages == 0) std::free(block);
    else UnmapBlock(MappingOf(block), std::size_t{block->mappedPages} * 4096);
}

struct ThreadListsOwner {
    ~ThreadListsOwner() {
        // Frees made by later destructors of the same thread go to malloc.
        ThreadLists& mine = lists;
        mine.state = ListsState::Gone;
        for (std::size_t c = 0; c < kLarge; ++c) {
            if (c < kClasses) mine.room[c] = mine.granted[c] = 0;
            while (Header* b = mine.heads[c]) {
                mine.heads[c] = b->next;
                FreeBlock(b);
            }
        }
        mine.assigned = 0;
        GiveBack(mine, mine.leased);
    }
};

void Keep(ThreadLists& mine, Header* block, std::uint32_t c) {
    block->next = mine.heads[c];
    mine.heads[c] = block;
    --mine.room[c];
}

// Room for more blocks in small list `c`, whose room is used up: a grant of
// many where the lease allows, else of one.
bool GrantRoom(ThreadLists& mine, std::uint32_t c) {
    const std::uint16_t left = static_cast<std::uint16_t>(kMaxKept - mine.granted[c]);
    if (left == 0) return false;
    std::uint16_t grant = left < kGrantBlocks ? left : kGrantBlocks;
    if (!MakeRoom(mine, grant * SmallBlockBytes(c))) {
        grant = 1;
        if (!MakeRoom(mine, SmallBlockBytes(c))) return false;
    }
    mine.assigned += grant * SmallBlockBytes(c);
    mine.granted[c] = static_cast<std::uint16_t>(mine.granted[c] + grant);
    mine.room[c] = grant;
    return true;
}

// A block that the thread's lists cannot take at once: a medium or large
// one, one of a list whose room is used up, the first one the thread keeps,
// or one freed after the lists are gone.
[[gnu::noinline]] void FreeSlowly(Header* block, std::uint32_t c) {
    if (c == kLarge) {
        FreeMapped(block);
        return;
    }
    ThreadLists& mine = lists;
    if (mine.state == ListsState::Unowned) {
        thread_local ThreadListsOwner owner;
        static_cast<void>(owner);
        mine.state = ListsState::Owned;
    }
    if (mine.state == ListsState::Owned) {
        if (c < kClasses) {
            if (GrantRoom(mine, c)) {
                Keep(mine, block, c);
                return;
            }
        } else if (MakeRoom(mine, kHeader + MediumBytes(c))) {
            block->next = mine.heads[c];
            mine.heads[c] = block;
            mine.assigned += kHeader + MediumBytes(c);
            return;
        }
    }
    FreeBlock(block);
}

[[gnu::noinline]] void* AllocateLarge(std::size_t size) {
    if (size > kLargestMedium) return AllocateMapped(size);
    const std::uint32_t c = MediumClass(size);
    ThreadLists& mine = lists;
    if (Header* b = mine.heads[c]) {
        mine.heads[c] = b->next;
        mine.assigned -= kHeader + MediumBytes(c);
        // A lease the thread holds no blocks for is other threads' room.
        if (mine.leased - mine.assigned > kIdleLeaseBytes) GiveBack(mine, mine.leased - mine.assigned - kLeaseBytes);
        return Payload(b);
    }
    Header* block = nullptr;
    std::size_t mapped = 0;
    if (MediumBytes(c) >= kMappedMediumBytes && MayKeep(mine, kHeader + MediumBytes(c)) && !LargeBlocksFromMalloc()) {
        if (void* base = MapBlock(kMappedHeaderOffset + kHeader + MediumBytes(c), &mapped)) block = MappedHeader(base);
    }
    // Where no mapping can be had (the process's count of them), malloc's.
    if (block == nullptr) block = static_cast<Header*>(std::malloc(kHeader + MediumBytes(c)));
    if (block == nullptr) return nullptr;
    block->sizeClass = c;
    block->mappedPages = static_cast<std::uint32_t>(mapped / 4096);
    return Payload(block);
}

// A small block of class `c` when its list is empty: out of line, so that
// the path of a kept block saves and restores no register.
[[gnu::noinline]] void* AllocateFromMalloc(std::size_t c) {
    auto* block = static_cast<Header*>(std::malloc(SmallBlockBytes(c)));
    if (block == nullptr) return nullptr;
    block->sizeClass = static_cast<std::uint32_t>(c);
    return Payload(block);
}

}  // namespace

CacheUse CachedBytes() {
    return CacheUse{processLeased.load(std::memory_order_relaxed), lists.leased, kProcessCacheBytes,
                    kThreadCacheBytes, LargeBlocksKept(), LargeBlocksBound()};
}

void* Allocate(std::size_t size) {
    if (size > kClasses * kStep) return AllocateLarge(size);
    // Sizes 0 to 16 are class 0.
    const std::size_t c = (size - (size != 0)) / kStep;
    // Lists not yet owned are empty, and gone ones too.
    ThreadLists& mine = lists;
    Header* b = mine.heads[c];
    if (b == nullptr) [[unlikely]]
        return AllocateFromMalloc(c);
    mine.heads[c] = b->next;
    ++mine.room[c];
    return Payload(b);
}

void Free(void* payload) {
    if (payload == nullptr) return;
    Header* block = HeaderOf(payload);
    const std::uint32_t c = block->sizeClass;
    ThreadLists& mine = lists;
    if (mine.room[c] != 0) {
        Keep(mine, block, c);
        return;
    }
    FreeSlowly(block, c);
}

#endif

}  // namespace attrclient::platform::posix
