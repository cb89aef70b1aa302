// Attribute values end to end through the Unix socket device: a small driver
// in the test keeps values per file in a map and answers open, query and update
// as the real one does, while the library works on real file descriptors.
#if !defined(_WIN32)

#include "clientdll/bag/key_name.h"
#include "clientdll/bag/name_bag.h"
#include "clientdll/client/attr_client.h"
#include "clientdll/client/attr_file.h"
#include "clientdll/driver/protocol.h"
#include "clientdll/frame/live_objects.h"
#include "support/unix_device_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace attrclient {
namespace {

using testing::ScopedDeviceSetting;
using testing::UnixDeviceServer;
using Bytes = std::vector<std::uint8_t>;
using Key = std::u16string;

Key KeyOf(const CountedString& name) {
    return Key(reinterpret_cast<const char16_t*>(name.Buffer), name.Length / 2);
}

Bytes Le32(std::uint32_t v) {
    Bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

// A stored value: its bag type and bytes (a qword's eight, a text's units).
struct StoredValue {
    std::int32_t type;
    Bytes bytes;
};

// The driver: transaction ids per announced handle, values per transaction.
class ValueDriver {
public:
    UnixDeviceServer::Reply Answer(const UnixDeviceServer::Request& r) {
        std::lock_guard<std::mutex> hold(lock_);
        switch (r.code) {
            case protocol::IOCTL_ATTR_OPEN_FILE: return Open(r);
            case protocol::IOCTL_ATTR_QUERY_VALUES: return Query(r);
            case protocol::IOCTL_ATTR_UPDATE_VALUES: return Update(r);
            default: return {1, {}};  // ERROR_INVALID_FUNCTION
        }
    }

    std::vector<std::uint32_t> announced;  // handle values of the open requests
    std::vector<std::uint32_t> updateHandles;  // $FileHandle of each update
    std::map<std::uint32_t, std::map<Key, StoredValue>> files;  // by transaction id
    std::map<std::uint32_t, std::u16string> clients;  // client name of each update, by txn
    std::mutex lock_;

private:
    UnixDeviceServer::Reply Open(const UnixDeviceServer::Request& r) {
        if (r.input.size() != 4 || r.offered != 4) return {87, {}};
        std::uint32_t handle;
        std::memcpy(&handle, r.input.data(), 4);
        announced.push_back(handle);
        return {0, Le32(nextTxn_++)};
    }

    static bool ReadDword(NameBag& bag, const char16* key, std::uint32_t* out) {
        CountedString name = MakeCountedString(key);
        return bag.GetDword(&name, out) == kOk;
    }

    UnixDeviceServer::Reply Query(const UnixDeviceServer::Request& r) {
        NameBag request;
        if (request.Deserialize(r.input.data(), static_cast<std::uint32_t>(r.input.size())) != kOk) return {87, {}};
        std::uint32_t txn = 0, count = 0, handle = 0;
        if (!ReadDword(request, protocol::kTxnId, &txn) || !ReadDword(request, protocol::kNumAttrs, &count) ||
            !ReadDword(request, protocol::kFileHandle, &handle))
            return {87, {}};
        NameBag reply;
        std::uint32_t status = 0;
        const auto& values = files[txn];
        char16 units[13];
        CountedString name{0, sizeof units, units};
        for (ResultCode n = request.FirstName(&name); n == kOk; n = request.NextName(&name, &name)) {
            std::int32_t type = -1;
            request.GetType(&name, &type);
            if (type != static_cast<std::int32_t>(BagValueType::Byte)) continue;  // the reserved entries
            auto it = values.find(KeyOf(name));
            if (it == values.end()) {
                status = 262;  // some values are not there
                continue;
            }
            const StoredValue& v = it->second;
            if (v.type == static_cast<std::int32_t>(BagValueType::Qword)) {
                std::uint64_t q;
                std::memcpy(&q, v.bytes.data(), 8);
                reply.SetQword(&name, q);
            } else if (v.type == static_cast<std::int32_t>(BagValueType::String)) {
                reply.SetString(&name, reinterpret_cast<const char16*>(v.bytes.data()),
                                static_cast<std::uint32_t>(v.bytes.size()));
            } else {
                reply.SetBinary(&name, v.bytes.data(), static_cast<std::uint32_t>(v.bytes.size()));
            }
        }
        CountedString key = KeyName(protocol::kReturnCode);
        reply.SetDword(&key, status);
        reply.ClearModified();  // nothing the caller wrote
        Bytes out(reply.SerializedSize());
        if (out.size() > r.offered) return {234, Le32(static_cast<std::uint32_t>(out.size()))};
        reply.Serialize(out.data(), static_cast<std::uint32_t>(out.size()));
        return {0, out};
    }

    UnixDeviceServer::Reply Update(const UnixDeviceServer::Request& r) {
        NameBag request;
        if (request.Deserialize(r.input.data(), static_cast<std::uint32_t>(r.input.size())) != kOk) return {87, {}};
        std::uint32_t txn = 0, handle = 0;
        if (!ReadDword(request, protocol::kTxnId, &txn) || !ReadDword(request, protocol::kFileHandle, &handle))
            return {0, Le32(0xC000000D)};  // STATUS_INVALID_PARAMETER
        updateHandles.push_back(handle);
        CountedString clientKey = KeyName(protocol::kClientName);
        char16 client[64] = {};
        std::uint32_t size = sizeof client;
        request.GetString(&clientKey, client, &size);
        clients[txn] = std::u16string(reinterpret_cast<const char16_t*>(client), size / 2);
        auto& values = files[txn];
        char16 units[13];
        CountedString name{0, sizeof units, units};
        for (ResultCode n = request.FirstName(&name); n == kOk; n = request.NextName(&name, &name)) {
            if (name.Length == 0 || units[0] == u'$' || !request.IsModified(&name)) continue;
            std::int32_t type = -1;
            request.GetType(&name, &type);
            StoredValue v{type, {}};
            std::uint32_t length = 0;
            request.GetValueSize(&name, &length);
            v.bytes.resize(length);
            if (type == static_cast<std::int32_t>(BagValueType::Qword)) {
                std::uint64_t q;
                request.GetQword(&name, &q);
                std::memcpy(v.bytes.data(), &q, 8);
            } else if (type == static_cast<std::int32_t>(BagValueType::String)) {
                request.GetString(&name, v.bytes.data(), &length);
            } else {
                request.GetBinary(&name, v.bytes.data(), &length);
            }
            values[KeyOf(name)] = v;
        }
        return {0, Le32(0)};
    }

    std::uint32_t nextTxn_ = 0x51;
};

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
    ValueDriver driver;
    UnixDeviceServer server([&](const UnixDeviceServer::Request& r) { return driver.Answer(r); });
    ScopedDeviceSetting setting(server.deviceSetting());
    TempFile temp;
    ASSERT_GE(temp.fd(), 0);
    const auto objects = LiveObjectCount().load();

    AttrClient* client = MakeReferenced<AttrClient>();
    ASSERT_NE(client, nullptr);
    IAttrFile* file = nullptr;
    ASSERT_EQ(client->OpenFile(ATTR_TEXT("app"), temp.handle(), &file), kOk);
    ASSERT_EQ(driver.announced, std::vector<std::uint32_t>{static_cast<std::uint32_t>(temp.fd())});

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
    ASSERT_EQ(driver.updateHandles.size(), 1u);
    const int duplicate = static_cast<int>(driver.updateHandles[0]);
    EXPECT_NE(duplicate, temp.fd());
    EXPECT_TRUE(SameFile(duplicate, temp.fd()));
    EXPECT_NE(fcntl(duplicate, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(driver.clients[0x51], u"app");
    ASSERT_EQ(driver.files[0x51].size(), 3u);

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
    driver.files[0x51].erase(u"Color");
    ASSERT_EQ(file->Update(values, 0), kOk);
    values->Release();
    EXPECT_EQ(driver.files[0x51].count(u"Color"), 0u);
    std::uint64_t stored = 0;
    std::memcpy(&stored, driver.files[0x51][u"Size"].bytes.data(), 8);
    EXPECT_EQ(stored, 1u);

    // Read-only first, then read-write once.
    EXPECT_EQ(server.openAccesses(), (std::vector<std::uint32_t>{1, 3}));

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
    ValueDriver driver;
    UnixDeviceServer server([&](const UnixDeviceServer::Request& r) { return driver.Answer(r); });
    ScopedDeviceSetting setting(server.deviceSetting());
    // A descriptor that is not open: the driver hears of it, the duplication fails.
    const AttrHandle closed = reinterpret_cast<AttrHandle>(std::intptr_t{999999});
    EXPECT_EQ(client->OpenFile(ATTR_TEXT("app"), closed, &file), static_cast<ResultCode>(0x80070006));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(driver.announced, std::vector<std::uint32_t>{999999});
    client->Release();
    EXPECT_EQ(LiveObjectCount().load(), objects);
}

}  // namespace
}  // namespace attrclient

#endif
