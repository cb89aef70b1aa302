// The in-process device: the reference driver's engine serving this process's
// own file descriptors, one driver for each device handle.
#include "platform/posix/posix_builtin_device.h"

#include "frame/allocation.h"
#include "platform/platform.h"
#include "refdriver/posix/posix_driver.h"

namespace attrclient::platform::posix {
namespace {

struct BuiltinDevice {
    explicit BuiltinDevice(std::uint32_t openedWith) : access(openedWith) {}
    std::uint32_t access;
    refdriver::posix::PosixDriver driver{0};
};

}  // namespace

void* OpenBuiltinDevice(std::uint32_t access, std::uint32_t* error) {
    auto* device = New<BuiltinDevice>(access);
    if (device == nullptr) *error = kErrorNotEnoughMemory;
    return device;
}

bool BuiltinDeviceControl(void* state, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                          std::uint32_t outSize, std::uint32_t* returned, std::uint32_t* error) {
    auto* device = static_cast<BuiltinDevice*>(state);
    *error = device->driver.Handle(code, device->access, in, inSize, out, outSize, returned);
    return *error == 0;
}

void CloseBuiltinDevice(void* state) { Delete(static_cast<BuiltinDevice*>(state)); }

}  // namespace attrclient::platform::posix
