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

struct ThreadCache {
    FreeBlock* heads[kClasses] = {};
    std::uint16_t counts[kClasses] = {};
    ~ThreadCache();
};

// Set once a thread's cache is gone, for frees made by later destructors of
// the same thread.
thread_local bool cacheGone = false;
thread_local ThreadCache cache;

ThreadCache::~ThreadCache() {
    cacheGone = true;
    for (std::size_t c = 0; c < kClasses; ++c) {
        while (FreeBlock* b = heads[c]) {
            heads[c] = b->next;
            std::free(b);
        }
        counts[c] = 0;
    }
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
    if (!cacheGone) {
        if (FreeBlock* b = cache.heads[c]) {
            cache.heads[c] = b->next;
            --cache.counts[c];
            static_cast<Header*>(static_cast<void*>(b))->sizeClass = static_cast<std::uint32_t>(c);
            return Payload(b);
        }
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
    if (c == kLarge || cacheGone || cache.counts[c] >= kMaxKept) {
        std::free(raw);
        return;
    }
    auto* b = static_cast<FreeBlock*>(raw);
    b->next = cache.heads[c];
    cache.heads[c] = b;
    ++cache.counts[c];
}

#endif

}  // namespace attrclient::platform::posix
