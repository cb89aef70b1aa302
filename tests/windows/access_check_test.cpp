// The access bits of the control codes are the I/O manager's to enforce: a
// write code through a handle opened for reading only fails with 5 before the
// driver sees it, which its counters show. The library never sends one that
// way (it reopens the device first); this program does, on purpose.
#include "wire/protocol.h"
#include "raw_device.h"
#include "request_bags.h"

#include <gtest/gtest.h>

namespace attrdrv::testing {
namespace {

namespace protocol = attrclient::protocol;

// Sends requests through handles with differing access and judges by the driver's counters whether
// they arrived. Each case reads the counters before and after one call and compares the slot of
// its control code. The counts are exact, so nothing else may send the same requests to the device
// while this runs.
TEST(AccessCheck, ACodeNeedingMoreThanTheHandleHasNeverReachesTheDriver) {
    // Stays open beside the handle under test, because the counters must be readable even when
    // that handle is write-only.
    DeviceHandle counterHandle(kReadAccess);
    ASSERT_TRUE(counterHandle.valid()) << "error " << counterHandle.openError();
    const Bytes update = RequestBag()
                             .String(protocol::kClientName, L"access")
                             .Dword(protocol::kFileHandle, 1)
                             .Dword(protocol::kTxnId, 1)
                             .Dword(protocol::kUpdateFlags, 0)
                             .Serialized();
    const Bytes store = RequestBag()
                            .Dword(protocol::kAttrType, 1)
                            .Dword(protocol::kAttrFlags, 0)
                            .Dword(protocol::kAttrPrvFlag, 0)
                            .String(protocol::kAttrName, L"Checked")
                            .String(protocol::kAttrDesc, L"")
                            .String(protocol::kAttrOwner, L"access")
                            .String(protocol::kAttrProvidr, L"")
                            .String(protocol::kClientName, L"access")
                            .Serialized();
    const Bytes open = {1, 0, 0, 0};
    struct Case {
        const char* what;
        DWORD access;
        std::uint32_t code;
        // A reference, so the request buffers above have to outlive the table.
        const Bytes& input;
        std::uint32_t outputSize;
        bool arrives;
    } cases[] = {
        {"update, read-only handle", kReadAccess, protocol::IOCTL_ATTR_UPDATE_VALUES, update, 4, false},
        {"store, read-only handle", kReadAccess, protocol::IOCTL_ATTR_STORE_DEFINITION, store, 0, false},
        {"open, write-only handle", kWriteAccess, protocol::IOCTL_ATTR_OPEN_FILE, open, 4, false},
        {"update, read-write handle", kReadWriteAccess, protocol::IOCTL_ATTR_UPDATE_VALUES, update, 4, true},
        {"store, read-write handle", kReadWriteAccess, protocol::IOCTL_ATTR_STORE_DEFINITION, store, 0, true},
        {"open, read-only handle", kReadAccess, protocol::IOCTL_ATTR_OPEN_FILE, open, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened anew for each case and after counterHandle, which makes it the latest open; the
        // lastOpenOf check relies on that.
        DeviceHandle device(c.access);
        ASSERT_TRUE(device.valid()) << "error " << device.openError();
        const int slot = ProtocolSlot(c.code);
        // The slot indexes the counter arrays below, so a negative one has to stop the test here.
        ASSERT_GE(slot, 0);
        Counters before{}, after{};
        ASSERT_TRUE(ReadCounters(counterHandle.get(), &before));
        // For requests that arrive, the result is not checked: the driver may accept or reject the
        // values, since only arrival is being tested.
        const CallResult r = Control(device.get(), c.code, c.input, c.outputSize);
        ASSERT_TRUE(ReadCounters(counterHandle.get(), &after));
        if (c.arrives) {
            EXPECT_EQ(after.requests[slot], before.requests[slot] + 1);
            EXPECT_EQ(after.lastOpenOf[slot], after.opens) << "through the handle opened last";
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, 5u);
            // An unchanged count separates a call stopped on the way from one the driver received
            // and itself failed with 5.
            EXPECT_EQ(after.requests[slot], before.requests[slot]);
        }
    }
}

}  // namespace
}  // namespace attrdrv::testing
