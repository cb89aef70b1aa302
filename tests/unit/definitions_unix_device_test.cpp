// Attribute definitions end to end through the Unix socket device: the
// reference engine over its memory stores answers the enumeration, get and
// store requests, while the library's catalog and definitions enumerate, read,
// create, change and commit.
#if !defined(_WIN32)

#include "clientdll/client/attr_catalog.h"
#include "clientdll/client/attr_client.h"
#include "wire/protocol.h"
#include "definition_test_support.h"
#include "support/engine_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace attrclient {
namespace {

using testing::DefinitionFields;
using testing::DescriptionOf;
using testing::EngineDevice;
using testing::NameOf;
using testing::OwnerOf;
using testing::ProviderOf;
using testing::ScopedDeviceSetting;
using testing::UnitsOf;

// Stores a definition as a commit would have.
void Seed(refdriver::MemoryDefinitionStore& store, const std::u16string& client, const DefinitionFields& f) {
    refdriver::Definition definition;
    definition.type = f.type;
    definition.flags = f.flags;
    definition.providerFlag = f.providerFlag;
    definition.name = UnitsOf(f.name);
    definition.description = UnitsOf(f.description);
    definition.owner = UnitsOf(f.owner);
    definition.provider = UnitsOf(f.provider);
    ASSERT_EQ(store.Put(UnitsOf(client), definition), refdriver::StoreStatus::Ok);
}

class DefinitionsThroughUnixDevice : public ::testing::Test {
protected:
    void SetUp() override {
        baseline = GetObjectCount();
        Seed(device.definitions(), u"app", {1, 0x00, 0, u"color", u"Colour", u"app", u"paint"});
        Seed(device.definitions(), u"app", {2, 0x08, 0, u"secret", u"hidden", u"root", u""});
        Seed(device.definitions(), u"other", {3, 0x00, 0, u"elsewhere", u"", u"other", u""});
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

    EngineDevice device;
    ScopedDeviceSetting setting{device.deviceSetting()};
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
    EXPECT_EQ(device.server().openAccesses(), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(device.DefinitionNames(u"other"), std::vector<std::u16string>{u"elsewhere"});
}

TEST_F(DefinitionsThroughUnixDevice, AListLargerThanTheFirstReplyBufferArrivesWhole) {
    std::vector<std::u16string> expected;
    for (int i = 0; i < 30; ++i) {
        const std::u16string name = u"def" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        Seed(device.definitions(), u"many", {1, 0, 0, name, std::u16string(100, u'd'), u"many", u""});
        expected.push_back(name);
    }
    catalog->Release();
    catalog = nullptr;
    ASSERT_EQ(client->OpenCatalog(ATTR_TEXT("many"), &catalog), kOk);
    EXPECT_EQ(Names(), expected);
    // The first reply didn't fit; the second did.
    EXPECT_EQ(device.codes(), (std::vector<std::uint32_t>(2, protocol::IOCTL_ATTR_ENUM_DEFINITIONS)));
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
