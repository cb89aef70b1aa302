// libattrdriver.so: the reference driver as the module behind the builtin
// device. One PosixDriver per device handle, serving this process's own
// descriptors; the handles share the process's database connections
// (database_pool.h).
#include "platform/device_module.h"

#include "runtime/allocation.h"
#include "platform/platform.h"
#include "refdriver/posix/posix_driver.h"

namespace attrclient::refdriver::posix {
namespace {

// What one open device handle stands for: the access it was opened with, which Control passes
// along on each request, and a driver of its own.
struct DeviceState {
    explicit DeviceState(std::uint32_t openedWith) : access(openedWith) {}
    std::uint32_t access;
    PosixDriver driver;
};

// Null means out of memory, and only then is *error written. The caller owns the result until it
// gives it to Close.
void* Open(std::uint32_t access, std::uint32_t* error) {
    auto* state = New<DeviceState>(access);
    if (state == nullptr) *error = platform::kErrorNotEnoughMemory;
    return state;
}

std::uint32_t Control(void* handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                      std::uint32_t outSize, std::uint32_t* returned) {
    auto* state = static_cast<DeviceState*>(handle);
    return state->driver.Handle(code, state->access, in, inSize, out, outSize, returned);
}

void Close(void* handle) { Delete(static_cast<DeviceState*>(handle)); }

// Filled by position, so the order must match DeviceModule's fields.
constexpr platform::DeviceModule kModule = {platform::kDeviceModuleVersion, Open, Control, Close};

}  // namespace
}  // namespace attrclient::refdriver::posix

// C linkage and default visibility let the loader find this by its plain name; the table is static
// and stays valid while the library is loaded.
extern "C" __attribute__((visibility("default"))) const attrclient::platform::DeviceModule* AttrDeviceModuleEntry() {
    return &attrclient::refdriver::posix::kModule;
}
