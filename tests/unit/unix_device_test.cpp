// The POSIX platform's Unix socket device, against a server in the test.
#if !defined(_WIN32)

#include "clientdll/client/attr_client.h"
#include "wire/protocol.h"
#include "support/unix_device_server.h"

#include <gtest/gtest.h>

#include <cstring>

namespace attrclient {
namespace {

using testing::ScopedDeviceSetting;
using testing::UnixDeviceServer;

// Opens the protocol's device path with the raw access bits the tests work in: 1 for a read-only
// handle, 3 for read-write. A ScopedDeviceSetting has to be in place first, because the setting
// decides which socket the open reaches. Failure comes back as InvalidHandle, with the reason left
// in GetLastError.
platform::Handle OpenDevice(std::uint32_t access) {
    return platform::System().CreateFileW(protocol::kDevicePath, access, 0, nullptr, platform::kOpenExisting, 0,
                                          nullptr);
}

// Answers every call with its input echoed back, or with the error asked for.
UnixDeviceServer::Reply Echo(const UnixDeviceServer::Request& r) {
    if (r.code == protocol::IOCTL_ATTR_ENUM_DEFINITIONS && r.input.size() == 4) {
        std::uint32_t error;
        // Copied rather than cast, since a byte container promises no alignment for a 32-bit read.
        std::memcpy(&error, r.input.data(), 4);
        return {error, {0xAA, 0xBB, 0xCC, 0xDD}};
    }
    return {0, r.input};
}

TEST(UnixDevice, OpensSendsAndCloses) {
    UnixDeviceServer server(Echo);
    ScopedDeviceSetting setting(server.deviceSetting());
    platform::Handle h = OpenDevice(1);
    ASSERT_NE(h, platform::InvalidHandle());
    const unsigned char input[5] = {1, 2, 3, 4, 5};
    unsigned char output[16] = {};
    std::uint32_t returned = 0;
    ASSERT_TRUE(platform::System().DeviceIoControl(h, protocol::IOCTL_ATTR_QUERY_VALUES, input, 5, output, 16, &returned));
    // The count is the length of the reply, 5, not the 16 bytes offered for it.
    EXPECT_EQ(returned, 5u);
    EXPECT_EQ(std::memcmp(output, input, 5), 0);
    EXPECT_TRUE(platform::System().CloseHandle(h));
    // One open reached the server, carrying the access value unchanged.
    EXPECT_EQ(server.openAccesses(), std::vector<std::uint32_t>{1});
}

TEST(UnixDevice, OpenFailures) {
    {
        ScopedDeviceSetting setting("unix:/nonexistent-dir/device.sock");
        EXPECT_EQ(OpenDevice(1), platform::InvalidHandle());
        EXPECT_EQ(platform::System().GetLastError(), platform::kErrorFileNotFound);
    }
    {
        ScopedDeviceSetting setting("none");
        EXPECT_EQ(OpenDevice(1), platform::InvalidHandle());
        EXPECT_EQ(platform::System().GetLastError(), platform::kErrorFileNotFound);
    }
    UnixDeviceServer server(Echo);
    ScopedDeviceSetting setting(server.deviceSetting());
    // The server is reachable this time and itself answers the open with 5, which has to surface
    // as access denied, not as the file-not-found of the two cases above.
    server.SetOpenAnswer(5);
    EXPECT_EQ(OpenDevice(3), platform::InvalidHandle());
    EXPECT_EQ(platform::System().GetLastError(), platform::kErrorAccessDenied);
}

TEST(UnixDevice, RefusesCodesTheHandleHasNoAccessFor) {
    UnixDeviceServer server(Echo);
    ScopedDeviceSetting setting(server.deviceSetting());
    platform::Handle h = OpenDevice(1);
    ASSERT_NE(h, platform::InvalidHandle());
    std::uint32_t status = 0, returned = 0;
    // Echo gives no error for this code, so the access-denied result cannot have come from the
    // reply function.
    EXPECT_FALSE(platform::System().DeviceIoControl(h, protocol::IOCTL_ATTR_UPDATE_VALUES, &status, 4, &status, 4,
                                                    &returned));
    EXPECT_EQ(platform::System().GetLastError(), platform::kErrorAccessDenied);
    platform::System().CloseHandle(h);

    h = OpenDevice(3);
    // The same call with the same buffers succeeds once the handle was opened with 3, so access is
    // the only difference.
    EXPECT_TRUE(platform::System().DeviceIoControl(h, protocol::IOCTL_ATTR_UPDATE_VALUES, &status, 4, &status, 4,
                                                   &returned));
    platform::System().CloseHandle(h);
}

TEST(UnixDevice, ErrorsCarryTheirBytesAndOverlongRepliesFail) {
    UnixDeviceServer server([](const UnixDeviceServer::Request& r) -> UnixDeviceServer::Reply {
        // An empty input selects the overlong reply, one byte more than the caller offered; other
        // inputs get error 234 together with four bytes.
        if (r.input.empty()) return {0, std::vector<std::uint8_t>(r.offered + 1, 0x5A)};
        return {234, {0x88, 0x13, 0, 0}};
    });
    ScopedDeviceSetting setting(server.deviceSetting());
    platform::Handle h = OpenDevice(1);
    ASSERT_NE(h, platform::InvalidHandle());
    unsigned char output[8] = {};
    // Starts at 99 so that the 4 expected below must have been written by the failing call.
    std::uint32_t returned = 99;
    const unsigned char one = 1;
    EXPECT_FALSE(platform::System().DeviceIoControl(h, protocol::IOCTL_ATTR_QUERY_VALUES, &one, 1, output, 8, &returned));
    EXPECT_EQ(platform::System().GetLastError(), platform::kErrorMoreData);
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(output[0], 0x88);
    EXPECT_EQ(output[1], 0x13);

    // More bytes than offered: the call fails and nothing lands past the buffer.
    unsigned char guarded[12] = {};
    // Eight of the twelve bytes are offered and the reply holds nine, so an unchecked copy would
    // put 0x5A into guarded[8].
    EXPECT_FALSE(platform::System().DeviceIoControl(h, protocol::IOCTL_ATTR_QUERY_VALUES, nullptr, 0, guarded, 8,
                                                    &returned));
    EXPECT_EQ(platform::System().GetLastError(), platform::kErrorGenFailure);
    for (int i = 8; i < 12; ++i) EXPECT_EQ(guarded[i], 0);
    // The connection stays in step for the next call.
    EXPECT_FALSE(platform::System().DeviceIoControl(h, protocol::IOCTL_ATTR_QUERY_VALUES, &one, 1, output, 8, &returned));
    // Bytes of the nine-byte reply left unread on the socket would be taken for the start of this
    // answer, and 234 would not come out again.
    EXPECT_EQ(platform::System().GetLastError(), platform::kErrorMoreData);
    platform::System().CloseHandle(h);
}

TEST(UnixDevice, ClientReachesTheServer) {
    UnixDeviceServer server(Echo);
    ScopedDeviceSetting setting(server.deviceSetting());
    AttrClient* client = New<AttrClient>();
    // Takes the reference that the Release at the end gives back.
    client->AddRef();
    platform::Handle* slot = nullptr;
    ASSERT_EQ(client->GetDeviceHandle(DeviceAccess::ReadOnly, &slot), kOk);
    // A handle opened for reading cannot serve read-write use, so the client opens the device a
    // second time: the server sees 1, then 3.
    ASSERT_EQ(client->GetDeviceHandle(DeviceAccess::ReadWrite, &slot), kOk);
    EXPECT_EQ(server.openAccesses(), (std::vector<std::uint32_t>{1, 3}));
    client->Release();
}

}  // namespace
}  // namespace attrclient

#endif
