#include "platform/posix/posix_device_table.h"

#include <pthread.h>

namespace attrclient::platform::posix {
namespace {

// Few device handles are open at once (one or two per client object).
constexpr int kMaxDevices = 1024;

struct Table {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    DeviceHandleInfo entries[kMaxDevices];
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

}  // namespace

bool RememberDevice(const DeviceHandleInfo& info) {
    Table& t = DeviceTable();
    Locked guard(t.lock);
    for (DeviceHandleInfo& e : t.entries) {
        if (e.descriptor < 0) {
            e = info;
            return true;
        }
    }
    return false;
}

bool LookUpDevice(int descriptor, DeviceHandleInfo* info) {
    Table& t = DeviceTable();
    Locked guard(t.lock);
    for (const DeviceHandleInfo& e : t.entries) {
        if (e.descriptor == descriptor && descriptor >= 0) {
            *info = e;
            return true;
        }
    }
    return false;
}

bool ForgetDevice(int descriptor, DeviceHandleInfo* info) {
    Table& t = DeviceTable();
    Locked guard(t.lock);
    for (DeviceHandleInfo& e : t.entries) {
        if (e.descriptor == descriptor && descriptor >= 0) {
            if (info != nullptr) *info = e;
            e = DeviceHandleInfo{};
            return true;
        }
    }
    return false;
}

}  // namespace attrclient::platform::posix
