// Raw access to the attribute device for the Windows test programs: a handle
// opened with a chosen access, one device-control call and what came of it,
// and the driver's test counters. Nothing of the library is used.
#pragma once

#include <windows.h>

#include "test_aid.h"

#include <cstdint>
#include <vector>

namespace attrdrv::testing {

using Bytes = std::vector<unsigned char>;

inline constexpr DWORD kReadAccess = 1;       // FILE_READ_DATA, as the library's read-only open
inline constexpr DWORD kReadWriteAccess = 3;  // FILE_READ_DATA | FILE_WRITE_DATA
inline constexpr DWORD kWriteAccess = 2;

class DeviceHandle {
public:
    explicit DeviceHandle(DWORD access);
    ~DeviceHandle();
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD openError() const { return openError_; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
    DWORD openError_ = 0;
};

struct CallResult {
    bool ok = false;
    DWORD error = 0;     // GetLastError after a failed call
    DWORD returned = 0;  // byte count the call reported (set to a marker first)
    Bytes output;        // the output buffer after the call, prefilled with kUntouched
};

inline constexpr unsigned char kUntouched = 0xCD;
inline constexpr DWORD kReturnedMarker = 0xFFFFFFFF;

// One synchronous device-control call offering `outputSize` bytes of output
// (none at all, a null buffer, for 0).
CallResult Control(HANDLE device, std::uint32_t code, const void* input, std::uint32_t inputSize,
                   std::uint32_t outputSize);
inline CallResult Control(HANDLE device, std::uint32_t code, const Bytes& input, std::uint32_t outputSize) {
    return Control(device, code, input.empty() ? nullptr : input.data(), static_cast<std::uint32_t>(input.size()),
                   outputSize);
}

// The driver's counters through `device`; false when they cannot be read.
bool ReadCounters(HANDLE device, Counters* counters);

inline std::uint32_t LoadU32(const Bytes& bytes, std::size_t offset = 0) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | bytes.at(offset + i);
    return value;
}

}  // namespace attrdrv::testing
