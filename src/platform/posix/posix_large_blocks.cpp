// Large blocks (a reply of many values, the buffer it is read into) never
// enter malloc's heaps. glibc raises its mmap threshold to the size of any
// mapped block that is freed, up to 32 MB, and from then on keeps up to
// twice that free at the top of each thread's heap: after replies of a few
// MB, every thread that had one held some 32 MB it no longer used. Mapped
// here instead, a block's pages go back to the system when it is freed,
// except for the last few blocks freed in the process, kept up to
// kKeptBytes together so that a large reply after another reuses pages
// already faulted in.
#include "platform/posix/posix_large_blocks.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace attrclient::platform::posix {
namespace {

constexpr std::size_t kKeptBytes = std::size_t{20} << 20;
constexpr int kKeptBlocks = 8;

struct Kept {
    void* base;
    std::size_t bytes;
    std::uint64_t freedAt;  // a count of frees, to drop the oldest first
};

// Taken for a scan of a few slots only, never across a system call, and
// never waited for: a block that finds it taken is mapped or unmapped
// without the cache, so that no thread waits on another, and a child forked
// while another thread held it goes on without the cache.
pthread_mutex_t keptLock = PTHREAD_MUTEX_INITIALIZER;
Kept kept[kKeptBlocks];
std::size_t keptBytes = 0;
std::uint64_t frees = 0;

class KeptLock {
public:
    KeptLock() : held_(pthread_mutex_trylock(&keptLock) == 0) {}
    ~KeptLock() {
        if (held_) pthread_mutex_unlock(&keptLock);
    }
    KeptLock(const KeptLock&) = delete;
    KeptLock& operator=(const KeptLock&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_;
};

// The kept block that fits `bytes` best, not more than twice as large, so
// that a small request leaves a large block for the large one likely next.
void* TakeKept(std::size_t bytes, std::size_t* mapped) {
    KeptLock held;
    if (!held) return nullptr;
    int best = -1;
    for (int i = 0; i < kKeptBlocks; ++i) {
        const Kept& k = kept[i];
        if (k.base != nullptr && k.bytes >= bytes && k.bytes / 2 <= bytes && (best < 0 || k.bytes < kept[best].bytes))
            best = i;
    }
    if (best < 0) return nullptr;
    void* base = kept[best].base;
    *mapped = kept[best].bytes;
    keptBytes -= kept[best].bytes;
    kept[best] = Kept{};
    return base;
}

}  // namespace

namespace {
std::size_t PageRounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return bytes > SIZE_MAX - page ? 0 : (bytes + page - 1) / page * page;
}
}  // namespace

void* MapBlock(std::size_t bytes, std::size_t* mapped) {
    bytes = PageRounded(bytes);
    if (bytes == 0) return nullptr;
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    *mapped = bytes;
    return base;
}

void UnmapBlock(void* base, std::size_t mapped) { munmap(base, mapped); }

void* MapLargeBlock(std::size_t bytes, std::size_t* mapped) {
    const std::size_t rounded = PageRounded(bytes);
    if (rounded == 0) return nullptr;
    if (void* base = TakeKept(rounded, mapped)) return base;
    return MapBlock(rounded, mapped);
}

void UnmapLargeBlock(void* base, std::size_t mapped) {
    if (mapped > kKeptBytes) {
        munmap(base, mapped);
        return;
    }
    // Blocks that make room for this one, unmapped once the lock is released.
    Kept dropped[kKeptBlocks] = {};
    int drops = 0;
    {
        KeptLock held;
        if (!held) {
            munmap(base, mapped);
            return;
        }
        for (;;) {
            int empty = -1, oldest = -1;
            for (int i = 0; i < kKeptBlocks; ++i) {
                if (kept[i].base == nullptr) empty = i;
                else if (oldest < 0 || kept[i].freedAt < kept[oldest].freedAt) oldest = i;
            }
            if (empty >= 0 && keptBytes + mapped <= kKeptBytes) {
                kept[empty] = Kept{base, mapped, ++frees};
                keptBytes += mapped;
                break;
            }
            dropped[drops++] = kept[oldest];
            keptBytes -= kept[oldest].bytes;
            kept[oldest] = Kept{};
        }
    }
    for (int i = 0; i < drops; ++i) munmap(dropped[i].base, dropped[i].bytes);
}

std::size_t LargeBlocksKept() {
    pthread_mutex_lock(&keptLock);
    const std::size_t bytes = keptBytes;
    pthread_mutex_unlock(&keptLock);
    return bytes;
}

std::size_t LargeBlocksBound() { return kKeptBytes; }

}  // namespace attrclient::platform::posix
