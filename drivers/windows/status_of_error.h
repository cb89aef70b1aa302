// The engine answers with the system error a caller's DeviceIoControl should
// fail with; a dispatch routine completes with an NT status, which the I/O
// manager turns into that error (RtlNtStatusToDosError). This table is the
// inverse, one status per error the engine uses. No system header: the
// Windows tests check every pair against the conversion itself.
#pragma once

#include <cstdint>

namespace attrdrv {

struct ErrorStatus {
    std::uint32_t error;
    std::uint32_t status;
};

inline constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;  // comes out as ERROR_GEN_FAILURE (31)

inline constexpr ErrorStatus kErrorStatuses[] = {
    {0, 0x00000000},     // STATUS_SUCCESS
    {1, 0xC0000010},     // STATUS_INVALID_DEVICE_REQUEST: ERROR_INVALID_FUNCTION
    {5, 0xC0000022},     // STATUS_ACCESS_DENIED
    {6, 0xC0000008},     // STATUS_INVALID_HANDLE
    // STATUS_SECTION_NOT_EXTENDED is the only status that comes out as
    // ERROR_OUTOFMEMORY, which the library maps to its out-of-memory result;
    // STATUS_INSUFFICIENT_RESOURCES would arrive as 1450.
    {14, 0xC0000087},
    {31, kStatusUnsuccessful},
    {87, 0xC000000D},    // STATUS_INVALID_PARAMETER
    {112, 0xC000007F},   // STATUS_DISK_FULL
    {122, 0xC0000023},   // STATUS_BUFFER_TOO_SMALL: nothing is copied out
    // STATUS_BUFFER_OVERFLOW is a warning, not an error: the four bytes of the
    // size needed are copied out and the caller sees ERROR_MORE_DATA.
    {234, 0x80000005},
    {1168, 0xC0000225},  // STATUS_NOT_FOUND
};

constexpr std::uint32_t StatusOfError(std::uint32_t error) {
    for (const ErrorStatus& pair : kErrorStatuses)
        if (pair.error == error) return pair.status;
    return kStatusUnsuccessful;
}

}  // namespace attrdrv
