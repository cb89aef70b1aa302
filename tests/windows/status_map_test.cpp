// The driver's table of NT statuses, checked against the conversion the I/O
// manager applies on the caller's side: each status must come out as the
// system error the engine meant.
#include "status_of_error.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace attrdrv::testing {
namespace {

TEST(StatusMap, EveryStatusComesOutAsItsError) {
    using Convert = ULONG(WINAPI*)(LONG);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
    ASSERT_NE(convert, nullptr);
    for (const ErrorStatus& pair : kErrorStatuses) {
        EXPECT_EQ(convert(static_cast<LONG>(pair.status)), pair.error) << std::hex << "status 0x" << pair.status;
        EXPECT_EQ(StatusOfError(pair.error), pair.status);
    }
    // An error the table does not know fails the call as a general failure.
    EXPECT_EQ(convert(static_cast<LONG>(StatusOfError(4242))), 31u);
}

}  // namespace
}  // namespace attrdrv::testing
