#include "platform/posix/posix_device_table.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace attrclient::platform::posix {
namespace {

// One handle's entry. Every device call looks its handle up, so lookups take
// no lock: each slot changes only under the table's lock, its sequence odd
// while it does, and a reader keeps a copy only when the sequence was even
// and unchanged around it. Every field is atomic, so no read ever races.
struct Slot {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<int> descriptor{-1};
    std::atomic<std::uint32_t> access{0};
    std::atomic<DeviceKind> kind{DeviceKind::UnixSocket};
    std::atomic<void*> state{nullptr};
    std::atomic<const DeviceModule*> module{nullptr};
};

// Slots are found by the descriptor's number, in a tree of three levels that
// covers every non-negative int: as many handles as the process may open, a
// lookup of three loads whatever their number. Inner nodes and leaves are made
// when a descriptor first needs them and kept until the library is unloaded,
// so that a lock-free reader never meets a freed one.
constexpr int kLeafBits = 8, kMiddleBits = 10, kTopBits = 31 - kLeafBits - kMiddleBits;
constexpr int kLeafSlots = 1 << kLeafBits, kMiddleNodes = 1 << kMiddleBits, kTopNodes = 1 << kTopBits;

struct Leaf {
    Slot slots[kLeafSlots];
};
struct Middle {
    std::atomic<Leaf*> leaves[kMiddleNodes] = {};
};

struct Table {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<Middle*> middles[kTopNodes] = {};

    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    // When the library is unloaded (or the process ends), when no code of it
    // can look a handle up any more.
    ~Table() {
        for (std::atomic<Middle*>& link : middles) {
            Middle* middle = link.load(std::memory_order_relaxed);
            if (middle == nullptr) continue;
            for (std::atomic<Leaf*>& leaf : middle->leaves) delete leaf.load(std::memory_order_relaxed);
            delete middle;
        }
    }
};

// pthread's mutex rather than std::mutex, which may throw.
class Locked {
public:
    explicit Locked(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
    ~Locked() { pthread_mutex_unlock(&m_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pthread_mutex_t& m_;
};

Table& DeviceTable() {
    static Table table;
    return table;
}

int TopIndex(int descriptor) { return descriptor >> (kLeafBits + kMiddleBits); }
int MiddleIndex(int descriptor) { return (descriptor >> kLeafBits) & (kMiddleNodes - 1); }
int LeafIndex(int descriptor) { return descriptor & (kLeafSlots - 1); }

// The slot of `descriptor`, or null when no handle of its number was ever kept.
Slot* FindSlot(Table& t, int descriptor) {
    Middle* middle = t.middles[TopIndex(descriptor)].load(std::memory_order_acquire);
    if (middle == nullptr) return nullptr;
    Leaf* leaf = middle->leaves[MiddleIndex(descriptor)].load(std::memory_order_acquire);
    if (leaf == nullptr) return nullptr;
    return &leaf->slots[LeafIndex(descriptor)];
}

// Under the table's lock: the slot of `descriptor`, made if need be; null when
// the memory for it cannot be had.
Slot* MakeSlot(Table& t, int descriptor) {
    std::atomic<Middle*>& middleLink = t.middles[TopIndex(descriptor)];
    Middle* middle = middleLink.load(std::memory_order_relaxed);
    if (middle == nullptr) {
        middle = new (std::nothrow) Middle;
        if (middle == nullptr) return nullptr;
        middleLink.store(middle, std::memory_order_release);
    }
    std::atomic<Leaf*>& leafLink = middle->leaves[MiddleIndex(descriptor)];
    Leaf* leaf = leafLink.load(std::memory_order_relaxed);
    if (leaf == nullptr) {
        leaf = new (std::nothrow) Leaf;
        if (leaf == nullptr) return nullptr;
        leafLink.store(leaf, std::memory_order_release);
    }
    return &leaf->slots[LeafIndex(descriptor)];
}

DeviceHandleInfo Load(const Slot& s) {
    return {s.descriptor.load(std::memory_order_relaxed), s.access.load(std::memory_order_relaxed),
            s.kind.load(std::memory_order_relaxed), s.state.load(std::memory_order_relaxed),
            s.module.load(std::memory_order_relaxed)};
}

// Under the table's lock.
void Store(Slot& s, const DeviceHandleInfo& info) {
    const std::uint32_t sequence = s.sequence.load(std::memory_order_relaxed);
    s.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.descriptor.store(info.descriptor, std::memory_order_relaxed);
    s.access.store(info.access, std::memory_order_relaxed);
    s.kind.store(info.kind, std::memory_order_relaxed);
    s.state.store(info.state, std::memory_order_relaxed);
    s.module.store(info.module, std::memory_order_relaxed);
    s.sequence.store(sequence + 2, std::memory_order_release);
}

// A copy of the slot as no change left it; false while one is under way.
bool LoadUnchanged(const Slot& s, DeviceHandleInfo* info) {
    const std::uint32_t before = s.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) return false;
    const DeviceHandleInfo copy = Load(s);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s.sequence.load(std::memory_order_relaxed) != before) return false;
    *info = copy;
    return true;
}

}  // namespace

bool RememberDevice(const DeviceHandleInfo& info) {
    if (info.descriptor < 0) return false;
    Table& t = DeviceTable();
    Locked guard(t.lock);
    Slot* s = MakeSlot(t, info.descriptor);
    if (s == nullptr) return false;
    Store(*s, info);
    return true;
}

bool LookUpDevice(int descriptor, DeviceHandleInfo* info) {
    if (descriptor < 0) return false;
    Table& t = DeviceTable();
    const Slot* s = FindSlot(t, descriptor);
    if (s == nullptr || s->descriptor.load(std::memory_order_relaxed) != descriptor) return false;
    DeviceHandleInfo copy;
    if (!LoadUnchanged(*s, &copy)) {
        // Changing now: read after the change, under the lock.
        Locked guard(t.lock);
        copy = Load(*s);
    }
    if (copy.descriptor != descriptor) return false;
    *info = copy;
    return true;
}

bool ForgetDevice(int descriptor, DeviceHandleInfo* info) {
    if (descriptor < 0) return false;
    Table& t = DeviceTable();
    // Every handle closed comes here, files' handles too. A descriptor still
    // open cannot be remembered by another thread meanwhile, so one that its
    // slot does not show is no device and needs no lock, which would make the
    // closes of every thread take turns.
    Slot* s = FindSlot(t, descriptor);
    if (s == nullptr || s->descriptor.load(std::memory_order_acquire) != descriptor) return false;
    Locked guard(t.lock);
    if (s->descriptor.load(std::memory_order_relaxed) != descriptor) return false;
    if (info != nullptr) *info = Load(*s);
    Store(*s, DeviceHandleInfo{});
    return true;
}

}  // namespace attrclient::platform::posix
