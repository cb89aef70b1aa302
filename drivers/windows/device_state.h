// What the driver keeps for its one device, in the device extension: the lock
// that serialises every request, the test counters and the engine.
#pragma once

#include "kernel.h"

#include "engine_host.h"
#include "test_aid.h"

namespace attrdrv {

struct DeviceState {
    // Requests run at passive level on callers' threads; one mutex keeps the
    // engine's stores and the counters consistent.
    KMUTEX lock;
    Counters counters;
    EngineHost engine;
};

inline DeviceState& StateOf(PDEVICE_OBJECT device) { return *static_cast<DeviceState*>(device->DeviceExtension); }

// Holds the device's mutex for a scope.
class DeviceLock {
public:
    explicit DeviceLock(DeviceState& state) : mutex_(state.lock) {
        KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr);
    }
    ~DeviceLock() { KeReleaseMutex(&mutex_, FALSE); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    KMUTEX& mutex_;
};

}  // namespace attrdrv
