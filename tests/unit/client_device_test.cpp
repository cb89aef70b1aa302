// The client's device connection: lazy read-only open, one reopen for writing,
// and what a missing or failing device leaves behind.
#include "clientdll/client/attr_client.h"
#include "support/fake_device.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

namespace attrclient {
namespace {

using testing::FakeDevice;

// Drives one AttrClient through GetDeviceHandle against a fake device that logs opens, counts
// closes and can be told to fail. SetUp makes the client and takes the reference that TearDown
// gives back, and the tests ask for the handle through Get and then compare the device's log with
// what they asked for. The pointer Get returns leads to the client's own handle storage, so it
// stays the same across a reopen while the handle it points at changes.
class ClientDevice : public ::testing::Test {
protected:
    void SetUp() override {
        client = New<AttrClient>();
        ASSERT_NE(client, nullptr);
        client->AddRef();
    }
    void TearDown() override {
        if (client != nullptr) client->Release();
    }
    platform::Handle* Get(DeviceAccess mode, ResultCode expected = kOk) {
        // The 0x1 marker is never dereferenced. A failed call that leaves the out pointer alone
        // returns it unchanged.
        platform::Handle* slot = reinterpret_cast<platform::Handle*>(0x1);
        EXPECT_EQ(client->GetDeviceHandle(mode, &slot), expected);
        return slot;
    }

    FakeDevice device;
    AttrClient* client = nullptr;
};

TEST_F(ClientDevice, OpensReadOnlyOnceThenReopensForWritingOnce) {
    platform::Handle* slot = Get(DeviceAccess::ReadOnly);
    ASSERT_EQ(device.opens().size(), 1u);
    const auto& first = device.opens()[0];
    EXPECT_EQ(first.access, 1u);
    EXPECT_EQ(first.shareMode, 0u);
    EXPECT_EQ(first.disposition, 3u);
    EXPECT_EQ(first.flags, 0u);
    EXPECT_TRUE(first.pathWasDevice);
    // Copies the handle itself, because the reopen below overwrites *slot in place and the old
    // value would be lost.
    platform::Handle readOnly = *slot;

    EXPECT_EQ(Get(DeviceAccess::ReadOnly), slot);
    EXPECT_EQ(device.opens().size(), 1u);

    EXPECT_EQ(Get(DeviceAccess::ReadWrite), slot);
    ASSERT_EQ(device.opens().size(), 2u);
    EXPECT_EQ(device.opens()[1].access, 3u);
    EXPECT_NE(*slot, readOnly);
    EXPECT_EQ(device.closes(), 1);  // the read-only handle, after the new one was open
    EXPECT_TRUE(client->writable());

    // Reads never downgrade; writes don't reopen again.
    Get(DeviceAccess::ReadOnly);
    Get(DeviceAccess::ReadWrite);
    EXPECT_EQ(device.opens().size(), 2u);

    // Released here so the close can be observed. The pointer is then cleared, or TearDown would
    // release a second time.
    client->Release();
    client = nullptr;
    EXPECT_EQ(device.openHandles(), 0);
}

TEST_F(ClientDevice, ModeOtherThanReadWriteCountsAsReadOnly) {
    Get(static_cast<DeviceAccess>(2));
    ASSERT_EQ(device.opens().size(), 1u);
    EXPECT_EQ(device.opens()[0].access, 1u);
    EXPECT_FALSE(client->writable());
}

TEST_F(ClientDevice, OpenFailuresMapToResultsAndLeaveTheStateAsItWas) {
    struct Case {
        std::uint32_t error;
        // Error 2 has a result of its own. Others are put into the low bits of 0x80070000: 31 is
        // 0x1F and gives 0x8007001F.
        ResultCode expected;
    } cases[] = {{2, kNoDevice}, {5, static_cast<ResultCode>(0x80070005)}, {31, static_cast<ResultCode>(0x8007001F)}};
    for (const Case& c : cases) {
        device.FailNextOpen(c.error);
        EXPECT_EQ(Get(DeviceAccess::ReadOnly, c.expected), reinterpret_cast<platform::Handle*>(0x1));
    }
    // Nothing stayed open, so the next request tries the device again.
    EXPECT_EQ(device.openHandles(), 0);
    platform::Handle* slot = Get(DeviceAccess::ReadOnly);
    EXPECT_NE(*slot, nullptr);
    // The log counts failed attempts too: three failures and one success.
    EXPECT_EQ(device.opens().size(), 4u);
}

TEST_F(ClientDevice, FailedReopenForWritingKeepsTheReadOnlyHandle) {
    platform::Handle* slot = Get(DeviceAccess::ReadOnly);
    platform::Handle readOnly = *slot;
    device.FailNextOpen(5);
    Get(DeviceAccess::ReadWrite, static_cast<ResultCode>(0x80070005));
    EXPECT_EQ(*slot, readOnly);
    EXPECT_FALSE(client->writable());
    EXPECT_EQ(device.openHandles(), 1);
    EXPECT_EQ(Get(DeviceAccess::ReadOnly), slot);
    // The refused reopen is the second entry. The read after it is served by the kept handle and
    // adds no third.
    EXPECT_EQ(device.opens().size(), 2u);
}

TEST_F(ClientDevice, OpeningAllocatesNothing) {
    // Made after SetUp, so the client's own allocation is not in the count.
    testing::FaultAllocator allocator;
    Get(DeviceAccess::ReadOnly);
    Get(DeviceAccess::ReadWrite);
    EXPECT_EQ(allocator.allocations(), 0u);
}

}  // namespace
}  // namespace attrclient

#include "support/trace_recorder.h"

namespace attrclient {
namespace {

TEST_F(ClientDevice, TracesEachOpeningAndEachFailure) {
    testing::TraceRecorder trace;
    Get(DeviceAccess::ReadOnly);
    Get(DeviceAccess::ReadOnly);
    Get(DeviceAccess::ReadWrite);
    const auto opens = trace.Find(trace_points::ClientOpenDevice);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].NarrowText(0), "read-only");
    EXPECT_EQ(opens[1].NarrowText(0), "writable");

    trace.Clear();
    // The fixture's client already holds a writable handle and would not open again, so the
    // failures need a fresh client.
    AttrClient* other = New<AttrClient>();
    other->AddRef();
    platform::Handle* slot = nullptr;
    // The two failures queue up and are used in order, one by each request below.
    device.FailNextOpen(2);
    device.FailNextOpen(1450);
    EXPECT_EQ(other->GetDeviceHandle(DeviceAccess::ReadOnly, &slot), kNoDevice);
    // 1450 is 0x5AA, hence 0x800705AA.
    EXPECT_EQ(other->GetDeviceHandle(DeviceAccess::ReadWrite, &slot), static_cast<ResultCode>(0x800705AA));
    EXPECT_EQ(trace.Only(trace_points::TransportNoDevice).pieces.size(), 0u);
    EXPECT_EQ(trace.Only(trace_points::TransportOpenFailed).Dword(0), 1450u);
    // The opening is traced for the attempt, so both failed opens count.
    EXPECT_EQ(trace.Count(trace_points::ClientOpenDevice), 2u);
    other->Release();
}

}  // namespace
}  // namespace attrclient
