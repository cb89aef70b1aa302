#include "platform/posix/posix_device_table.h"

#include <mutex>

namespace attrclient::platform::posix {
namespace {

// Few device handles are open at once (one or two per client object).
constexpr int kMaxDevices = 1024;

struct Table {
    std::mutex lock;
    DeviceHandleInfo entries[kMaxDevices];
};

Table& DeviceTable() {
    static Table table;
    return table;
}

}  // namespace

bool RememberDevice(const DeviceHandleInfo& info) {
    Table& t = DeviceTable();
    std::lock_guard<std::mutex> guard(t.lock);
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
    std::lock_guard<std::mutex> guard(t.lock);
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
    std::lock_guard<std::mutex> guard(t.lock);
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
