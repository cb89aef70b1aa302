/*
 * Opens the attribute device and makes single device-control calls on it. Control marks the output
 * buffer and the byte count before each call, so bytes that were not written still hold the marker
 * afterwards. ReadCounters goes through Control and copies the reply out.
 */
#include "raw_device.h"

#include <cstring>

namespace attrdrv::testing {

DeviceHandle::DeviceHandle(DWORD access)
    : handle_(CreateFileW(L"\\\\.\\QELVAR", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) openError_ = GetLastError();
}

DeviceHandle::~DeviceHandle() {
    if (valid()) CloseHandle(handle_);
}

CallResult Control(HANDLE device, std::uint32_t code, const void* input, std::uint32_t inputSize,
                   std::uint32_t outputSize) {
    CallResult result;
    result.output.assign(outputSize, kUntouched);
    result.returned = kReturnedMarker;
    SetLastError(0);
    result.ok = DeviceIoControl(device, code, const_cast<void*>(input), inputSize,
                                outputSize != 0 ? result.output.data() : nullptr, outputSize, &result.returned,
                                nullptr) != FALSE;
    // Read at once, before another system call can replace the error code.
    if (!result.ok) result.error = GetLastError();
    return result;
}

bool ReadCounters(HANDLE device, Counters* counters) {
    const CallResult result = Control(device, IOCTL_ATTRDRV_READ_COUNTERS, nullptr, 0, sizeof(Counters));
    if (!result.ok || result.returned != sizeof(Counters)) return false;
    std::memcpy(counters, result.output.data(), sizeof(Counters));
    // The structure carries its own size, which has to agree as well as the byte count.
    return counters->size == sizeof(Counters);
}

}  // namespace attrdrv::testing
