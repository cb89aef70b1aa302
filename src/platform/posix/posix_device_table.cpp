#include "platform/posix/posix_device_table.h"

#include <pthread.h>

#include <atomic>

namespace attrclient::platform::posix {
namespace {

// Few device handles are open at once (one or two per client object).
constexpr int kMaxDevices = 1024;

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

struct Table {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    Slot slots[kMaxDevices];
    // One past the highest slot ever used: a new entry takes the first free
    // slot, so with a few devices open a lookup looks at a few slots, not at
    // all of them. Raised under the lock, never lowered.
    std::atomic<int> end{0};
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
    Table& t = DeviceTable();
    Locked guard(t.lock);
    for (int i = 0; i < kMaxDevices; ++i) {
        Slot& s = t.slots[i];
        if (s.descriptor.load(std::memory_order_relaxed) < 0) {
            Store(s, info);
            if (i >= t.end.load(std::memory_order_relaxed)) t.end.store(i + 1, std::memory_order_release);
            return true;
        }
    }
    return false;
}

bool LookUpDevice(int descriptor, DeviceHandleInfo* info) {
    if (descriptor < 0) return false;
    Table& t = DeviceTable();
    const int end = t.end.load(std::memory_order_acquire);
    for (int i = 0; i < end; ++i) {
        const Slot& s = t.slots[i];
        if (s.descriptor.load(std::memory_order_relaxed) != descriptor) continue;
        DeviceHandleInfo copy;
        if (!LoadUnchanged(s, &copy)) {
            // Changing now: read after the change, under the lock.
            Locked guard(t.lock);
            copy = Load(s);
        }
        if (copy.descriptor == descriptor) {
            *info = copy;
            return true;
        }
    }
    return false;
}

bool ForgetDevice(int descriptor, DeviceHandleInfo* info) {
    if (descriptor < 0) return false;
    Table& t = DeviceTable();
    // Every handle closed comes here, files' handles too. A descriptor that
    // is open cannot be remembered by another thread meanwhile, so one that
    // no slot shows is no device, and needs no lock (which would make every
    // thread's closes take turns).
    DeviceHandleInfo seen;
    if (!LookUpDevice(descriptor, &seen)) return false;
    Locked guard(t.lock);
    const int end = t.end.load(std::memory_order_relaxed);
    for (int i = 0; i < end; ++i) {
        Slot& s = t.slots[i];
        if (s.descriptor.load(std::memory_order_relaxed) == descriptor) {
            if (info != nullptr) *info = Load(s);
            Store(s, DeviceHandleInfo{});
            return true;
        }
    }
    return false;
}

}  // namespace attrclient::platform::posix
