// The library allocates one bag entry per value and one buffer per string or
// binary value, so a parsed reply costs a few dozen small allocations; malloc
// and free are most of the cost of reading a bag. Freed blocks of up to 256
// bytes are kept in a per-thread list per size class (16-byte steps) and
// handed out again; larger blocks go straight to malloc. A block may be freed
// on another thread than the one that allocated it: it then joins that
// thread's lists. Each thread's lists go back to malloc when the thread ends.
//
// Under AddressSanitizer blocks are plain malloc blocks, so that it sees
// every allocation at its exact size.
#include "platform/posix/posix_allocator.h"

#include <cstdint>
#include <cstdlib>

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

#else

namespace {

constexpr std::size_t kHeader = 16;  // keeps malloc's 16-byte alignment
constexpr std::size_t kStep = 16;
constexpr std::size_t kClasses = 16;  // payloads of up to 256 bytes
constexpr std::uint16_t kMaxKept = 512;
constexpr std::uint32_t kLarge = 0xFFFFFFFF;

struct Header {
    std::uint32_t sizeClass;
};

struct FreeBlock {
    FreeBlock* next;
};

// A thread's lists. Trivially destructible and constant-initialised, so that
// reaching them is one thread-local access with no guard: they are on the
// path of every allocation and free. The owner below hands them back to
// malloc when the thread ends; it is made when a thread first keeps a block.
enum class ListsState : std::uint8_t { Unowned, Owned, Gone };

struct ThreadLists {
    FreeBlock* heads[kClasses];
    std::uint16_t counts[kClasses];
    ListsState state;
};

constinit thread_local ThreadLists lists{};

struct ThreadListsOwner {
    ~ThreadListsOwner() {
        // Frees made by later destructors of the same thread go to malloc.
        lists.state = ListsState::Gone;
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (FreeBlock* b = lists.heads[c]) {
                lists.heads[c] = b->next;
                std::free(b);
            }
            lists.counts[c] = 0;
        }
    }
};

void Keep(ThreadLists& mine, void* raw, std::uint32_t c) {
    auto* b = static_cast<FreeBlock*>(raw);
    b->next = mine.heads[c];
    mine.heads[c] = b;
    ++mine.counts[c];
}

// A block that the thread's lists cannot take at once: a large one, one of a
// full list, the first one the thread keeps, or one freed after the lists are gone.
[[gnu::noinline]] void FreeSlowly(void* raw, std::uint32_t c) {
    ThreadLists& mine = lists;
    if (c != kLarge && mine.state == ListsState::Unowned && mine.counts[c] < kMaxKept) {
        thread_local ThreadListsOwner owner;
        static_cast<void>(owner);
        mine.state = ListsState::Owned;
        Keep(mine, raw, c);
        return;
    }
    std::free(raw);
}

unsigned char* Payload(void* raw) { return static_cast<unsigned char*>(raw) + kHeader; }
void* Raw(void* payload) { return static_cast<unsigned char*>(payload) - kHeader; }

}  // namespace

void* Allocate(std::size_t size) {
    if (size == 0) size = 1;
    if (size > kClasses * kStep) {
        if (size > SIZE_MAX - kHeader) return nullptr;
        void* raw = std::malloc(kHeader + size);
        if (raw == nullptr) return nullptr;
        static_cast<Header*>(raw)->sizeClass = kLarge;
        return Payload(raw);
    }
    const std::size_t c = (size - 1) / kStep;
    // Lists not yet owned are empty, and gone ones too.
    ThreadLists& mine = lists;
    if (FreeBlock* b = mine.heads[c]) {
        mine.heads[c] = b->next;
        --mine.counts[c];
        static_cast<Header*>(static_cast<void*>(b))->sizeClass = static_cast<std::uint32_t>(c);
        return Payload(b);
    }
    void* raw = std::malloc(kHeader + (c + 1) * kStep);
    if (raw == nullptr) return nullptr;
    static_cast<Header*>(raw)->sizeClass = static_cast<std::uint32_t>(c);
    return Payload(raw);
}

void Free(void* block) {
    if (block == nullptr) return;
    void* raw = Raw(block);
    const std::uint32_t c = static_cast<Header*>(raw)->sizeClass;
    ThreadLists& mine = lists;
    if (c != kLarge && mine.state == ListsState::Owned && mine.counts[c] < kMaxKept) {
        Keep(mine, raw, c);
        return;
    }
    FreeSlowly(raw, c);
}

#endif

}  // namespace attrclient::platform::posix
