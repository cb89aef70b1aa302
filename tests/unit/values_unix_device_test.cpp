// Attribute values end to end through the Unix socket device: the reference
// engine over its memory stores answers open, query and update, while the
// library works on real file descriptors.
#if !defined(_WIN32)

#include "clientdll/client/attr_client.h"
#include "clientdll/client/attr_file.h"
#include "clientdll/component/live_objects.h"
#include "refdriver/stores.h"
#include "support/engine_device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace attrclient {
namespace {

using testing::EngineDevice;
using testing::ScopedDeviceSetting;

// A temporary file, open for the test's life.
class TempFile {
public:
    TempFile() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/attrvalues.XXXXXX";
        path_.assign(pattern.begin(), pattern.end());
        path_.push_back(0);
        fd_ = mkstemp(path_.data());
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.data());
    }
    int fd() const { return fd_; }
    AttrHandle handle() const { return reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd_)); }

private:
    std::vector<char> path_;
    int fd_ = -1;
};

bool SameFile(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TEST(ValuesThroughUnixDevice, OpenUpdateAndQueryRoundTrip) {
    EngineDevice device;
    ScopedDeviceSetting setting(device.deviceSetting());
    TempFile temp;
    ASSERT_GE(temp.fd(), 0);
    const auto objects = LiveObjectCount().load();

    AttrClient* client = MakeReferenced<AttrClient>();
    ASSERT_NE(client, nullptr);
    IAttrFile* file = nullptr;
    ASSERT_EQ(client->OpenFile(ATTR_TEXT("app"), temp.handle(), &file), kOk);
    ASSERT_EQ(device.announced(), std::vector<std::uint32_t>{static_cast<std::uint32_t>(temp.fd())});

    // Write three values into the value set of a query of no names.
    IAttrValueSet* values = nullptr;
    ASSERT_EQ(file->Query(0, nullptr, 0, &values), kOk);
    ASSERT_EQ(values->SetQword(ATTR_TEXT("Size"), 0x1122334455667788), kOk);
    ASSERT_EQ(values->SetString(ATTR_TEXT("Color"), ATTR_TEXT("teal")), kOk);
    const unsigned char blob[5] = {9, 8, 7, 6, 5};
    ASSERT_EQ(values->SetBinary(ATTR_TEXT("Blob"), blob, 5), kOk);
    ASSERT_EQ(file->Update(values, 0), kOk);
    values->Release();

    // The update named the library's own duplicate: a new descriptor of the same file.
    const std::vector<std::uint32_t> changed = device.changedThrough();
    ASSERT_EQ(changed.size(), 1u);
    const int duplicate = static_cast<int>(changed[0]);
    EXPECT_NE(duplicate, temp.fd());
    EXPECT_TRUE(SameFile(duplicate, temp.fd()));
    EXPECT_NE(fcntl(duplicate, F_GETFD) & FD_CLOEXEC, 0);
    // Kept under the file object's client name, each with its type.
    auto stored = device.ValuesOf(temp.fd(), u"app");
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[u"Size"].type, kTypeQword);
    EXPECT_EQ(stored[u"Color"].type, kTypeString);
    EXPECT_EQ(stored[u"Blob"].type, kTypeBinary);

    // Read them back, with one name the driver does not have.
    const attr_char16* names[] = {ATTR_TEXT("Size"), ATTR_TEXT("Color"), ATTR_TEXT("Blob"), ATTR_TEXT("Gone")};
    ASSERT_EQ(file->Query(4, names, 0, &values), kPartial);
    std::uint64_t size = 0;
    EXPECT_EQ(values->GetQword(ATTR_TEXT("Size"), &size), kOk);
    EXPECT_EQ(size, 0x1122334455667788u);
    IAttrString* color = nullptr;
    ASSERT_EQ(values->GetString(ATTR_TEXT("Color"), &color), kOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(color->GetBuffer())), u"teal");
    color->Release();
    unsigned char read[8] = {};
    std::uint32_t length = sizeof read;
    EXPECT_EQ(values->GetBinary(ATTR_TEXT("Blob"), read, &length), kOk);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(read, blob, 5), 0);
    EXPECT_FALSE(values->Exists(ATTR_TEXT("Gone")));

    // Change one value of the queried set and send it back: only what was
    // written travels as modified.
    ASSERT_EQ(values->SetQword(ATTR_TEXT("Size"), 1), kOk);
    device.RemoveValue(temp.fd(), u"app", u"Color");
    ASSERT_EQ(file->Update(values, 0), kOk);
    values->Release();
    stored = device.ValuesOf(temp.fd(), u"app");
    EXPECT_EQ(stored.count(u"Color"), 0u);
    std::uint64_t storedSize = 0;
    ASSERT_EQ(stored[u"Size"].bytes.size(), 8u);
    std::memcpy(&storedSize, stored[u"Size"].bytes.data(), 8);
    EXPECT_EQ(storedSize, 1u);

    // Read-only first, then read-write once.
    EXPECT_EQ(device.server().openAccesses(), (std::vector<std::uint32_t>{1, 3}));

    // Releasing the file closes the duplicate; the caller's descriptor stays open.
    file->Release();
    client->Release();
    EXPECT_EQ(fcntl(duplicate, F_GETFD), -1);
    EXPECT_NE(fcntl(temp.fd(), F_GETFD), -1);
    EXPECT_EQ(LiveObjectCount().load(), objects);
}

TEST(ValuesThroughUnixDevice, NoDriverAndABadDescriptor) {
    const auto objects = LiveObjectCount().load();
    AttrClient* client = MakeReferenced<AttrClient>();
    ASSERT_NE(client, nullptr);
    TempFile temp;
    IAttrFile* file = nullptr;
    {
        ScopedDeviceSetting setting("none");
        EXPECT_EQ(client->OpenFile(ATTR_TEXT("app"), temp.handle(), &file), kNoDevice);
    }
    EngineDevice device;
    ScopedDeviceSetting setting(device.deviceSetting());
    // A descriptor that is not open, yet names a file to the driver: the
    // driver accepts it, the duplication fails.
    ASSERT_TRUE(device.values().Bind(999999, 7));
    const AttrHandle closed = reinterpret_cast<AttrHandle>(std::intptr_t{999999});
    EXPECT_EQ(client->OpenFile(ATTR_TEXT("app"), closed, &file), static_cast<ResultCode>(0x80070006));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(device.announced(), std::vector<std::uint32_t>{999999});
    client->Release();
    EXPECT_EQ(LiveObjectCount().load(), objects);
}

}  // namespace
}  // namespace attrclient

#endif
