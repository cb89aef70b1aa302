// How the library uses the device, seen from the driver's counters: the lazy
// read-only open, the read-write reopen when a write is due, and replies that
// outgrow the first 2048-byte buffer.
#include "library_support.h"
#include "raw_device.h"

#include "wire/protocol.h"

#include <vector>

namespace attrdrv::testing {
namespace {

namespace protocol = attrclient::protocol;

int SlotOf(std::uint32_t code) { return ProtocolSlot(code); }

class LibraryDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(counterHandle.valid()) << "the device did not open: error " << counterHandle.openError();
        ASSERT_TRUE(file.valid());
    }
    Counters Counts() {
        Counters counters{};
        EXPECT_TRUE(ReadCounters(counterHandle.get(), &counters));
        return counters;
    }

    DeviceHandle counterHandle{kReadAccess};
    ScratchFile file;
};

TEST_F(LibraryDevice, ReadsOpenTheDeviceReadOnlyAndTheFirstWriteReopensIt) {
    const int open = SlotOf(protocol::IOCTL_ATTR_OPEN_FILE);
    const int query = SlotOf(protocol::IOCTL_ATTR_QUERY_VALUES);
    const int update = SlotOf(protocol::IOCTL_ATTR_UPDATE_VALUES);
    const wchar_t* names[] = {L"Mode"};
    const Counters start = Counts();
    {
        Ref<IAttrClient> client;
        ASSERT_EQ(MakeClient(client), 0);
        EXPECT_EQ(Counts().opens, start.opens) << "a client alone does not open the device";

        Ref<IAttrFile> attrFile;
        ASSERT_EQ(client->OpenFile(L"e2e-device", file.get(), attrFile.put()), 0);
        const Counters opened = Counts();
        const std::uint32_t readOnly = start.opens + 1;
        ASSERT_EQ(opened.opens, readOnly);
        EXPECT_EQ(opened.lastOpenOf[open], readOnly);

        Ref<IAttrValueSet> values;
        ASSERT_GE(attrFile->Query(1, names, 0, values.put()), 0);
        const Counters queried = Counts();
        EXPECT_EQ(queried.opens, readOnly);
        EXPECT_EQ(queried.lastOpenOf[query], readOnly);

        // The write needs a read-write handle: a new open, which replaces
        // (closes) the read-only one. The I/O manager would refuse the update
        // through the old handle (see the access check test).
        ASSERT_EQ(values->SetQword(L"Mode", 7), 0);
        ASSERT_EQ(attrFile->Update(values.get(), 0), 0);
        const Counters updated = Counts();
        const std::uint32_t readWrite = readOnly + 1;
        EXPECT_EQ(updated.opens, readWrite);
        EXPECT_EQ(updated.lastOpenOf[update], readWrite);
        EXPECT_EQ(updated.closes, queried.closes + 1);
        EXPECT_EQ(updated.lastClosed, readOnly);

        // From then on everything goes through the read-write handle.
        ASSERT_EQ(attrFile->Query(1, names, 0, values.put()), 0);
        const Counters after = Counts();
        EXPECT_EQ(after.opens, readWrite);
        EXPECT_EQ(after.lastOpenOf[query], readWrite);
    }
    // Releasing the last object closes the handle.
    const Counters released = Counts();
    EXPECT_EQ(released.lastClosed, start.opens + 2);
}

TEST_F(LibraryDevice, AValueLargerThanTheFirstReplyBufferComesBackWhole) {
    Ref<IAttrClient> client;
    ASSERT_EQ(MakeClient(client), 0);
    Ref<IAttrFile> attrFile;
    ASSERT_EQ(client->OpenFile(L"e2e-large", file.get(), attrFile.put()), 0);
    const wchar_t* names[] = {L"Large"};
    std::vector<unsigned char> large(5000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<unsigned char>(i * 7 + 3);

    Ref<IAttrValueSet> values;
    ASSERT_GE(attrFile->Query(1, names, 0, values.put()), 0);
    ASSERT_EQ(values->SetBinary(L"Large", large.data(), static_cast<std::uint32_t>(large.size())), 0);
    ASSERT_EQ(attrFile->Update(values.get(), 0), 0);

    const int query = SlotOf(protocol::IOCTL_ATTR_QUERY_VALUES);
    const Counters before = Counts();
    Ref<IAttrValueSet> stored;
    ASSERT_EQ(attrFile->Query(1, names, 0, stored.put()), 0);
    const Counters after = Counts();
    // One call answered with the size it needs (error 234), one that fits.
    EXPECT_EQ(after.requests[query], before.requests[query] + 2);
    EXPECT_EQ(after.overflows, before.overflows + 1);

    std::vector<unsigned char> read(large.size() + 16);
    std::uint32_t size = static_cast<std::uint32_t>(read.size());
    ASSERT_EQ(stored->GetBinary(L"Large", read.data(), &size), 0);
    ASSERT_EQ(size, large.size());
    read.resize(size);
    EXPECT_EQ(read, large);
}

}  // namespace
}  // namespace attrdrv::testing
