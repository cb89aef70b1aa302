// Attribute definitions end to end through the Unix socket device: a small
// driver in the test keeps definitions per client name and answers the
// enumeration, get and store requests as the real one does, while the
// library's catalog and definitions enumerate, read, create, change and commit.
#if !defined(_WIN32)

#include "clientdll/bag/key_name.h"
#include "clientdll/bag/name_bag.h"
#include "clientdll/client/attr_catalog.h"
#include "clientdll/client/attr_client.h"
#include "definition_test_support.h"
#include "clientdll/driver/protocol.h"
#include "support/unix_device_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace attrclient {
namespace {

using testing::DefinitionBag;
using testing::DefinitionFields;
using testing::DescriptionOf;
using testing::NameOf;
using testing::OwnerOf;
using testing::ProviderOf;
using testing::ScopedDeviceSetting;
using testing::U;
using testing::UnixDeviceServer;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kErrorNotFound = 1168;

Bytes Le32(std::uint32_t v) {
    Bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

Bytes Serialized(NameBag& bag) {
    Bytes out(bag.SerializedSize());
    bag.Serialize(out.data(), static_cast<std::uint32_t>(out.size()));
    return out;
}

// The driver: for each client name, its definitions in the order they were
// first stored, each kept as its serialised definition bag.
class DefinitionDriver {
public:
    using List = std::vector<std::pair<std::u16string, Bytes>>;

    UnixDeviceServer::Reply Answer(const UnixDeviceServer::Request& r) {
        std::lock_guard<std::mutex> hold(lock);
        switch (r.code) {
            case protocol::IOCTL_ATTR_ENUM_DEFINITIONS: return Enumerate(r);
            case protocol::IOCTL_ATTR_GET_DEFINITION: return Get(r);
            case protocol::IOCTL_ATTR_STORE_DEFINITION: return Store(r);
            default: return {kErrorInvalidFunction, {}};
        }
    }

    void Put(const std::u16string& client, const std::u16string& name, Bytes bag) {
        List& list = clients[client];
        for (auto& entry : list)
            if (entry.first == name) {
                entry.second = std::move(bag);
                return;
            }
        list.emplace_back(name, std::move(bag));
    }

    std::map<std::u16string, List> clients;
    std::vector<std::uint32_t> codes;  // every request, in order
    std::mutex lock;

private:
    static bool ReadText(NameBag& bag, const char16* key, std::u16string* out) {
        CountedString name = MakeCountedString(key);
        Text text;
        if (bag.GetStringText(&name, text) != kOk) return false;
        *out = testing::FromText(text);
        return true;
    }

    // A reply bag, or the more-data answer when it doesn't fit what was offered.
    static UnixDeviceServer::Reply Reply(Bytes bytes, std::uint32_t offered) {
        if (bytes.size() > offered) return {kErrorMoreData, Le32(static_cast<std::uint32_t>(bytes.size()))};
        return {0, std::move(bytes)};
    }

    UnixDeviceServer::Reply Enumerate(const UnixDeviceServer::Request& r) {
        codes.push_back(r.code);
        std::u16string client(r.input.size() / 2, u'\0');
        std::memcpy(client.data(), r.input.data(), client.size() * 2);
        NameBag reply;
        for (const auto& [name, bag] : clients[client]) {
            testing::TestName entry(name);
            reply.SetBinary(entry, bag.data(), static_cast<std::uint32_t>(bag.size()));
        }
        return Reply(Serialized(reply), r.offered);
    }

    UnixDeviceServer::Reply Get(const UnixDeviceServer::Request& r) {
        codes.push_back(r.code);
        NameBag request;
        std::u16string client, name;
        if (request.Deserialize(r.input.data(), static_cast<std::uint32_t>(r.input.size())) != kOk ||
            !ReadText(request, protocol::kClientName, &client) || !ReadText(request, protocol::kAttrName, &name))
            return {kErrorInvalidParameter, {}};
        for (const auto& [stored, bag] : clients[client])
            if (stored == name) return Reply(bag, r.offered);
        return {kErrorNotFound, {}};
    }

    UnixDeviceServer::Reply Store(const UnixDeviceServer::Request& r) {
        codes.push_back(r.code);
        NameBag request;
        std::u16string client, name;
        if (r.offered != 0 || request.Deserialize(r.input.data(), static_cast<std::uint32_t>(r.input.size())) != kOk ||
            !ReadText(request, protocol::kClientName, &client) || !ReadText(request, protocol::kAttrName, &name))
            return {kErrorInvalidParameter, {}};
        // What is kept is the definition bag: the seven keys without the client name.
        CountedString key = KeyName(protocol::kClientName);
        request.Remove(&key);
        Put(client, name, Serialized(request));
        return {0, {}};
    }
};

class DefinitionsThroughUnixDevice : public ::testing::Test {
protected:
    void SetUp() override {
        baseline = GetObjectCount();
        driver.Put(u"app", u"color", DefinitionBag({1, 0x00, 0, u"color", u"Colour", u"app", u"paint"}));
        driver.Put(u"app", u"secret", DefinitionBag({2, 0x08, 0, u"secret", u"hidden", u"root", u""}));
        driver.Put(u"other", u"elsewhere", DefinitionBag({3, 0x00, 0, u"elsewhere", u"", u"other", u""}));
        client = MakeReferenced<AttrClient>();
        ASSERT_EQ(client->OpenCatalog(ATTR_TEXT("app"), &catalog), kOk);
    }
    void TearDown() override {
        if (catalog != nullptr) catalog->Release();
        if (client != nullptr) client->Release();
        EXPECT_EQ(GetObjectCount(), baseline);
    }

    // The names of the catalog's definitions, by enumeration.
    std::vector<std::u16string> Names() {
        std::vector<std::u16string> names;
        IAttrDefinition* d = nullptr;
        ResultCode r = catalog->NextDefinition(nullptr, &d);
        while (r == kOk) {
            names.push_back(NameOf(d));
            IAttrDefinition* next = nullptr;
            r = catalog->NextDefinition(d, &next);
            d->Release();
            d = next;
        }
        EXPECT_EQ(r, kNoMoreItems);
        return names;
    }

    DefinitionDriver driver;
    UnixDeviceServer server{[this](const UnixDeviceServer::Request& r) { return driver.Answer(r); }};
    ScopedDeviceSetting setting{server.deviceSetting()};
    std::int32_t baseline = 0;
    AttrClient* client = nullptr;
    IAttrCatalog* catalog = nullptr;
};

TEST_F(DefinitionsThroughUnixDevice, EnumerateReadCreateChangeAndCommit) {
    // Enumerate: the client's own definitions in the driver's order.
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"color", u"secret"}));

    // Read, plainly and under the access rules.
    IAttrDefinition* color = nullptr;
    ASSERT_EQ(catalog->OpenDefinition(ATTR_TEXT("color"), &color), kOk);
    EXPECT_EQ(DescriptionOf(color), u"Colour");
    EXPECT_EQ(ProviderOf(color), u"paint");
    IAttrDefinition* refused = nullptr;
    EXPECT_EQ(catalog->OpenDefinitionWithAccessCheck(ATTR_TEXT("secret"), &refused), kAccessDenied);
    EXPECT_EQ(catalog->OpenDefinition(ATTR_TEXT("missing"), &refused), kNotFound);
    EXPECT_EQ(refused, nullptr);

    // Create and commit.
    IAttrDefinition* size = nullptr;
    ASSERT_EQ(catalog->CreateDefinition(&size), kOk);
    ASSERT_EQ(size->SetName(ATTR_TEXT("size")), kOk);
    ASSERT_EQ(size->SetType(3), kOk);
    ASSERT_EQ(size->SetFlags(0x03), kOk);
    ASSERT_EQ(size->SetDescription(ATTR_TEXT("Bytes")), kOk);
    ASSERT_EQ(size->SetOwner(ATTR_TEXT("app")), kOk);
    ASSERT_EQ(size->SetProvider(ATTR_TEXT("meter"), 1), kOk);
    ASSERT_EQ(size->Commit(), kOk);
    EXPECT_EQ(size->SetName(ATTR_TEXT("renamed")), kAccessDenied);
    size->Release();
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"color", u"secret", u"size"}));

    // Read it back: the owner is the client name, so flag 0x02 lets it through.
    ASSERT_EQ(catalog->OpenDefinitionWithAccessCheck(ATTR_TEXT("size"), &size), kOk);
    std::int32_t type = 0;
    std::uint32_t flags = 0, providerFlag = 0;
    IAttrString* provider = nullptr;
    EXPECT_EQ(size->GetType(&type), kOk);
    EXPECT_EQ(size->GetFlags(&flags), kOk);
    EXPECT_EQ(size->GetProvider(&provider, &providerFlag), kOk);
    EXPECT_EQ(testing::Take(provider), u"meter");
    EXPECT_EQ(type, 3);
    EXPECT_EQ(flags, 0x03u);
    EXPECT_EQ(providerFlag, 1u);
    EXPECT_EQ(DescriptionOf(size), u"Bytes");
    EXPECT_EQ(OwnerOf(size), u"app");
    size->Release();

    // Change a stored definition: flag 0x01 stays fixed, the rest goes back.
    EXPECT_EQ(color->SetFlags(0x01), kAccessDenied);
    ASSERT_EQ(color->SetFlags(0x14), kOk);
    ASSERT_EQ(color->SetDescription(ATTR_TEXT("Color")), kOk);
    ASSERT_EQ(color->SetProvider(ATTR_TEXT(""), 0), kOk);
    ASSERT_EQ(color->Commit(), kOk);
    color->Release();
    ASSERT_EQ(catalog->OpenDefinition(ATTR_TEXT("color"), &color), kOk);
    EXPECT_EQ(color->GetFlags(&flags), kOk);
    EXPECT_EQ(flags, 0x14u);
    EXPECT_EQ(DescriptionOf(color), u"Color");
    EXPECT_EQ(ProviderOf(color), u"");
    color->Release();
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"color", u"secret", u"size"}));

    // The device was opened read-only for the first read and read-write once for
    // the first store; the other client name's list was never touched.
    EXPECT_EQ(server.openAccesses(), (std::vector<std::uint32_t>{1, 3}));
    std::lock_guard<std::mutex> hold(driver.lock);
    EXPECT_EQ(driver.clients[u"other"].size(), 1u);
}

TEST_F(DefinitionsThroughUnixDevice, AListLargerThanTheFirstReplyBufferArrivesWhole) {
    std::vector<std::u16string> expected;
    for (int i = 0; i < 30; ++i) {
        const std::u16string name = u"def" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        driver.Put(u"many", name, DefinitionBag({1, 0, 0, name, std::u16string(100, u'd'), u"many", u""}));
        expected.push_back(name);
    }
    catalog->Release();
    catalog = nullptr;
    ASSERT_EQ(client->OpenCatalog(ATTR_TEXT("many"), &catalog), kOk);
    EXPECT_EQ(Names(), expected);
    std::lock_guard<std::mutex> hold(driver.lock);
    EXPECT_EQ(driver.codes.size(), 2u);  // the first reply didn't fit; the second did
}

TEST_F(DefinitionsThroughUnixDevice, WithoutADriverTheFirstRequestFailsAndTheCatalogStaysUsable) {
    {
        ScopedDeviceSetting none("none");
        IAttrDefinition* d = nullptr;
        EXPECT_EQ(catalog->NextDefinition(nullptr, &d), kNoDevice);
        EXPECT_EQ(d, nullptr);
    }
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"color", u"secret"}));
}

}  // namespace
}  // namespace attrclient

#endif
