// attrclient.dll against the driver: definitions created, listed, read,
// changed and stored again through a catalog.
#include "library_support.h"
#include "raw_device.h"

#include "wire/protocol.h"

#include <string>
#include <vector>

namespace attrdrv::testing {
namespace {

// Win32 errors in HRESULT form, 0x80070000 plus the code: 0x103 is 259, no more items, and 0x490
// is 1168, the number the raw test sees for a definition nobody stored.
constexpr ResultCode kNoMoreItems = static_cast<ResultCode>(0x80070103);
constexpr ResultCode kNotFound = static_cast<ResultCode>(0x80070490);

// Serves both as input for Create and as the expectation for ExpectDefinition. The owner is left
// out because Create always sets the test's client name.
struct Expected {
    std::wstring name;
    std::int32_t type;
    std::uint32_t flags;
    std::wstring description;
    std::wstring provider;
    std::uint32_t providerFlag;
};

class LibraryDefinitions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MakeClient(client), 0);
        ASSERT_EQ(client->OpenCatalog(clientName.c_str(), catalog.put()), 0);
    }

    // Commit comes last, once every property is set. An assertion that fails here ends only this
    // helper, so the test goes on without the definition.
    void Create(const Expected& e) {
        Ref<IAttrDefinition> definition;
        ASSERT_EQ(catalog->CreateDefinition(definition.put()), 0);
        ASSERT_EQ(definition->SetName(e.name.c_str()), 0);
        ASSERT_EQ(definition->SetType(e.type), 0);
        ASSERT_EQ(definition->SetFlags(e.flags), 0);
        ASSERT_EQ(definition->SetDescription(e.description.c_str()), 0);
        ASSERT_EQ(definition->SetOwner(clientName.c_str()), 0);
        ASSERT_EQ(definition->SetProvider(e.provider.c_str(), e.providerFlag), 0);
        ASSERT_EQ(definition->Commit(), 0);
    }

    static void ExpectDefinition(IAttrDefinition* definition, const Expected& e, const std::wstring& owner) {
        // Narrows character by character, which suits the plain ASCII names used here.
        SCOPED_TRACE(std::string(e.name.begin(), e.name.end()));
        // Each getter overwrites this pointer, so every string goes through TextOf before the next
        // one is requested.
        IAttrString* text = nullptr;
        ASSERT_EQ(definition->GetName(&text), 0);
        EXPECT_EQ(TextOf(text), e.name);
        std::int32_t type = 0;
        ASSERT_EQ(definition->GetType(&type), 0);
        EXPECT_EQ(type, e.type);
        std::uint32_t flags = 0;
        ASSERT_EQ(definition->GetFlags(&flags), 0);
        EXPECT_EQ(flags, e.flags);
        ASSERT_EQ(definition->GetDescription(&text), 0);
        EXPECT_EQ(TextOf(text), e.description);
        ASSERT_EQ(definition->GetOwner(&text), 0);
        EXPECT_EQ(TextOf(text), owner);
        // Starts at 99, which no expectation uses, so a getter that leaves it unset is noticed.
        std::uint32_t providerFlag = 99;
        ASSERT_EQ(definition->GetProvider(&text, &providerFlag), 0);
        EXPECT_EQ(TextOf(text), e.provider);
        EXPECT_EQ(providerFlag, e.providerFlag);
    }

    // Every definition of the catalog, in the driver's order.
    std::vector<std::wstring> ListNames() {
        std::vector<std::wstring> names;
        Ref<IAttrDefinition> current;
        // A null position asks for the first definition; after that, each one found is the
        // position for the next.
        ResultCode r = catalog->NextDefinition(nullptr, current.put());
        while (r == 0) {
            IAttrString* name = nullptr;
            EXPECT_EQ(current->GetName(&name), 0);
            names.push_back(TextOf(name));
            // A separate reference, because the current definition must stay alive while it is
            // passed as the position.
            Ref<IAttrDefinition> next;
            r = catalog->NextDefinition(current.get(), next.put());
            if (r == 0) current.swap(next);
        }
        // The loop stops on any non-zero result, so this tells a proper end from a failure
        // halfway.
        EXPECT_EQ(r, kNoMoreItems);
        return names;
    }

    // Process id and tick count make the name new for each run. The driver keeps definitions after
    // a client has gone, and the first test expects to start with an empty list.
    std::wstring clientName = L"e2e-defs-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
    Ref<IAttrClient> client;
    Ref<IAttrCatalog> catalog;
};

TEST_F(LibraryDefinitions, CreatedDefinitionsAreListedReadChangedAndStoredAgain) {
    Ref<IAttrDefinition> none;
    EXPECT_EQ(catalog->NextDefinition(nullptr, none.put()), kNoMoreItems);

    // The last entry checks that empty strings survive the trip and are not taken for missing
    // ones.
    const std::vector<Expected> created = {
        {L"Alpha", 1, 0x00, L"first", L"e2e", 0},
        {L"Beta", 2, 0x04, L"second", L"e2e", 1},
        {L"Gamma", 3, 0x10, L"", L"", 0},
    };
    for (const Expected& e : created) Create(e);

    // Walked in the order they were stored, each with what was stored.
    Ref<IAttrDefinition> current;
    ASSERT_EQ(catalog->NextDefinition(nullptr, current.put()), 0);
    for (std::size_t i = 0; i < created.size(); ++i) {
        ExpectDefinition(current.get(), created[i], clientName);
        Ref<IAttrDefinition> next;
        const ResultCode r = catalog->NextDefinition(current.get(), next.put());
        if (i + 1 == created.size()) {
            EXPECT_EQ(r, kNoMoreItems);
        } else {
            ASSERT_EQ(r, 0);
            current.swap(next);
        }
    }

    // Read one, change it, store it again: it keeps its place.
    Ref<IAttrDefinition> beta;
    ASSERT_EQ(catalog->OpenDefinition(L"Beta", beta.put()), 0);
    ExpectDefinition(beta.get(), created[1], clientName);
    // Only description and flags are set; type, owner and provider must come through the commit as
    // they were read.
    ASSERT_EQ(beta->SetDescription(L"changed"), 0);
    ASSERT_EQ(beta->SetFlags(0x06), 0);
    ASSERT_EQ(beta->Commit(), 0);
    Ref<IAttrDefinition> reread;
    // Read into a new object, so the comparison is with what was stored and not with the values
    // held by `beta`.
    ASSERT_EQ(catalog->OpenDefinitionWithAccessCheck(L"Beta", reread.put()), 0);
    ExpectDefinition(reread.get(), {L"Beta", 2, 0x06, L"changed", L"e2e", 1}, clientName);
    EXPECT_EQ(ListNames(), (std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma"}));

    Ref<IAttrDefinition> missing;
    EXPECT_EQ(catalog->OpenDefinition(L"Nobody", missing.put()), kNotFound);
    // A failed open must leave the reference empty.
    EXPECT_FALSE(missing);
}

TEST_F(LibraryDefinitions, AListLargerThanTheFirstReplyBufferIsWalkedWhole) {
    std::vector<std::wstring> expected;
    // The descriptions alone make 40 times 40 characters, or 3200 bytes, more than the 2048-byte
    // first buffer.
    for (int i = 0; i < 40; ++i) {
        expected.push_back(L"Def" + std::to_wstring(i));
        Create({expected.back(), 1, 0, std::wstring(40, static_cast<wchar_t>(L'a' + i % 26)), L"e2e", 0});
    }
    DeviceHandle counterHandle(kReadAccess);
    ASSERT_TRUE(counterHandle.valid());
    const int enumerate = ProtocolSlot(attrclient::protocol::IOCTL_ATTR_ENUM_DEFINITIONS);
    Counters before{}, after{};
    // Taken after all the stores, so the two readings enclose nothing but the walk.
    ASSERT_TRUE(ReadCounters(counterHandle.get(), &before));
    // Storage order, not alphabetical order, which would put Def10 before Def2.
    EXPECT_EQ(ListNames(), expected);
    ASSERT_TRUE(ReadCounters(counterHandle.get(), &after));
    // One request answered with the needed size and one that fits. The walk makes 41
    // NextDefinition calls, so the library must fetch the list once and step through its own copy.
    EXPECT_EQ(after.requests[enumerate], before.requests[enumerate] + 2);
    EXPECT_EQ(after.overflows, before.overflows + 1);
}

}  // namespace
}  // namespace attrdrv::testing
