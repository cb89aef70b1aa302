// A control code the driver answers for its tests only: the counts of what
// reached it. A test reads them before and after an action and compares, so it
// can show that a request never arrived (the I/O manager refused it) or which
// open of the device a request came through.
//
// Shared by the driver and the Windows test programs; no system header needed.
#pragma once

#include <cstdint>

namespace attrdrv {

// FILE_DEVICE_UNKNOWN, any access, function 0x900, buffered.
inline constexpr std::uint32_t IOCTL_ATTRDRV_READ_COUNTERS = 0x22u << 16 | 0u << 14 | 0x900u << 2 | 0u;

// Functions 0x800 to 0x807 are the protocol's range.
inline constexpr std::uint32_t kFirstProtocolFunction = 0x800;
inline constexpr std::uint32_t kProtocolFunctions = 8;

struct Counters {
    std::uint32_t size;            // sizeof(Counters), so that a test notices another layout
    std::uint32_t opens;           // IRP_MJ_CREATE
    std::uint32_t closes;          // IRP_MJ_CLOSE
    std::uint32_t lastClosed;      // the number of the open closed last; 0 before the first close
    std::uint32_t lastOpenAccess;  // desired access of the latest open; 0 when the I/O manager gave none
    // Requests that reached the driver, by function - kFirstProtocolFunction.
    std::uint32_t requests[kProtocolFunctions];
    // The number (1, 2, ...) of the open that the latest request of each
    // function came through; 0 before the first.
    std::uint32_t lastOpenOf[kProtocolFunctions];
    std::uint32_t otherRequests;  // any other control code (the counter query not counted)
    std::uint32_t overflows;      // replies answered with "buffer overflow" and the size needed
};

constexpr std::uint32_t FunctionOf(std::uint32_t code) { return (code >> 2) & 0xFFF; }

// The slot of a protocol control code in `requests` and `lastOpenOf`, or -1.
constexpr int ProtocolSlot(std::uint32_t code) {
    const std::uint32_t function = FunctionOf(code);
    if ((code >> 16) != 0x22 || function < kFirstProtocolFunction ||
        function >= kFirstProtocolFunction + kProtocolFunctions)
        return -1;
    return static_cast<int>(function - kFirstProtocolFunction);
}

}  // namespace attrdrv
