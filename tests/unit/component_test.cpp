// The component model through the factory and the client object: identifiers,
// reference counts, the host link and the live-object count.
#include "clientdll/client/attr_client.h"
#include "clientdll/component/factory.h"
#include "clientdll/component/live_objects.h"
#include "support/fault_allocator.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

namespace attrclient {
namespace {

using testing::TestHost;

// Tests the component objects as a caller sees them: CreateFactory hands out a factory, the
// factory makes clients, and the tests check results, out pointers and reference counts along the
// way. The live-object count is shared by all objects, so tests compare it with a value read
// beforehand instead of with a fixed number. NewFactory and NewClient return one reference that
// the caller has to release. A TestHost stands at the other end of the host link and records what
// the client tells it. The last tests pin the memory layout and the conversion of error numbers.
int Live() { return LiveObjectCount().load(); }

IClientFactory* NewFactory() {
    IClientFactory* factory = nullptr;
    EXPECT_EQ(CreateFactory(&ClassIdClientFactory, CreateAttrClient, &factory), kComponentOk);
    return factory;
}

// The factory is released before the client is returned, so clients made here already live without
// it. The cast from void* relies on the object answering its identifiers with one and the same
// pointer.
IAttrClient* NewClient(IModuleHost* host = nullptr) {
    IClientFactory* factory = NewFactory();
    void* client = nullptr;
    EXPECT_EQ(factory->CreateInstanceWithHost(&IdAttrClient, &client, host), kComponentOk);
    factory->Release();
    return static_cast<IAttrClient*>(client);
}

TEST(Factory, GetFactoryHandsOutIndependentFactories) {
    const int before = Live();
    IClientFactory* a = NewFactory();
    IClientFactory* b = NewFactory();
    EXPECT_NE(a, b);
    // A factory counts as one live object for as long as it has references, however many those
    // are.
    EXPECT_EQ(Live(), before + 2);
    EXPECT_EQ(a->AddRef(), 2);
    EXPECT_EQ(a->Release(), 1);
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(b->Release(), 0);
    EXPECT_EQ(Live(), before);
}

TEST(Factory, GetFactoryRefusesBadArguments) {
    const int before = Live();
    IClientFactory* sentinel = reinterpret_cast<IClientFactory*>(0x1234);
    // A factory is asked for by its class identifier. The factory's interface identifier, the
    // general component identifier and null are refused with the same result as a null out
    // pointer.
    struct Case {
        const ObjectIdentifier* id;
        bool nullOut;
    } cases[] = {{&ClassIdClientFactory, true}, {&IdClientFactory, false}, {nullptr, false}, {&IdComponent, false}};
    for (const Case& c : cases) {
        IClientFactory* out = sentinel;
        EXPECT_EQ(CreateFactory(c.id, CreateAttrClient, c.nullOut ? nullptr : &out), kComponentPointer);
        // A refusal leaves the out pointer as it was, unlike QueryInterface, which clears it for
        // an unknown identifier.
        EXPECT_EQ(out, sentinel);
        EXPECT_EQ(Live(), before);
    }
}

TEST(Factory, GetFactoryOutOfMemoryWritesNothing) {
    const int before = Live();
    const auto points = testing::WalkAllocationFailures([&](testing::FaultAllocator& allocator) {
        IClientFactory* factory = reinterpret_cast<IClientFactory*>(0x1234);
        ResultCode r = CreateFactory(&ClassIdClientFactory, CreateAttrClient, &factory);
        // The body runs with an allocation failed and also with none failed, and the failure count
        // tells the two apart.
        if (allocator.failures() > 0) {
            EXPECT_EQ(r, kComponentOutOfMemory);
            EXPECT_EQ(factory, reinterpret_cast<IClientFactory*>(0x1234));
            EXPECT_EQ(Live(), before);
        } else {
            ASSERT_EQ(r, kComponentOk);
            factory->Release();
        }
    });
    // Making a factory takes a single allocation. A second one would need its own cleanup when it
    // fails.
    EXPECT_EQ(points, 1u);
}

// Which identifiers each class answers, and that every answer is the same pointer.
TEST(QueryInterface, AnswersItsIdentifiersWithOnePointer) {
    IClientFactory* factory = NewFactory();
    IAttrClient* client = NewClient();
    struct Case {
        IComponent* object;
        const ObjectIdentifier* id;
        bool answers;
    } cases[] = {
        {factory, &IdComponent, true},       {factory, &IdClientFactory, true},
        {factory, &IdClientFactoryAlt, true}, {factory, &ClassIdClientFactory, false},
        {factory, &IdAttrClient, false},      {factory, &IdAttrImpl, false},
        {client, &IdComponent, true},        {client, &IdAttrClient, true},
        {client, &IdAttrClientAlt, true},    {client, &IdAttrImpl, false},
        {client, &IdClientFactory, false},   {client, &IdAttrFile, false},
    };
    for (const Case& c : cases) {
        void* out = reinterpret_cast<void*>(0x1);
        // AddRef returns the new count, so one less is the count before. For a fresh object it
        // returns 2, count is 1, and the Release after a successful query must return 1 again.
        const std::int64_t count = c.object->AddRef() - 1;
        c.object->Release();
        ResultCode r = c.object->QueryInterface(c.id, &out);
        if (c.answers) {
            EXPECT_EQ(r, kComponentOk);
            // Callers may compare interface pointers for identity, so no identifier may lead to a
            // shifted address.
            EXPECT_EQ(out, c.object);
            EXPECT_EQ(c.object->Release(), count);
        } else {
            EXPECT_EQ(r, kNoInterface);
            // A caller that ignores the result finds null here and not its old pointer.
            EXPECT_EQ(out, nullptr);
        }
    }
    client->Release();
    factory->Release();
}

TEST(QueryInterface, NullPointersChangeNothing) {
    IAttrClient* client = NewClient();
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(client->QueryInterface(&IdAttrClient, nullptr), kComponentPointer);
    EXPECT_EQ(client->QueryInterface(nullptr, &out), kComponentPointer);
    // A null identifier is refused before the out pointer is written, so the marker survives. An
    // unknown identifier would have cleared it.
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    // Zero shows that neither refused call left a reference behind.
    EXPECT_EQ(client->Release(), 0);
}

TEST(Host, FinalReleaseTellsTheHostOnceAfterTheCountDropped) {
    TestHost host;
    const int before = Live();
    IAttrClient* client = NewClient(&host);
    // The test host begins with one reference of its own, and the attached client adds the second.
    EXPECT_EQ(host.refs, 2);
    EXPECT_EQ(client->GetHost(), &host);
    EXPECT_EQ(Live(), before + 1);
    EXPECT_EQ(client->Release(), 0);
    EXPECT_EQ(host.finalReleases, 1);
    // The host noted the live count during its callback. Finding the old value there means the
    // client had already left the count, so a host that checks for zero objects at that moment
    // gets the right answer.
    EXPECT_EQ(host.objectsAtFinalRelease, before);
    EXPECT_EQ(host.refs, 1);
    // Attaching a host at creation does not go through Init.
    EXPECT_EQ(host.inits, 0);
    EXPECT_NE(host.lastModule, nullptr);
    EXPECT_EQ(host.unexpectedCalls, 0);
}

TEST(Host, SetHostAttachesReplacesAndDrops) {
    TestHost first, second;
    IAttrClient* client = NewClient();
    client->SetHost(&first);
    EXPECT_EQ(first.refs, 2);
    client->SetHost(&first);  // already held: no reference added or dropped
    EXPECT_EQ(first.refs, 2);
    client->SetHost(&second);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 2);
    client->SetHost(nullptr);
    EXPECT_EQ(second.refs, 1);
    EXPECT_EQ(client->GetHost(), nullptr);
    client->Release();
    // Replaced and dropped hosts hear nothing of the final release. That call goes to the host
    // attached at that moment, and here there is none.
    EXPECT_EQ(first.finalReleases + second.finalReleases, 0);
}

TEST(Host, InitTellsTheHostAndKeepsTheOldHostOnRefusal) {
    TestHost first, refusing;
    refusing.initResult = static_cast<ResultCode>(0x80004005);
    IAttrClient* client = NewClient();
    int c1 = 0, c2 = 0;
    EXPECT_EQ(client->Init(&first, &c1, &c2), kComponentOk);
    EXPECT_EQ(first.inits, 1);
    EXPECT_EQ(first.lastContext1, &c1);
    EXPECT_EQ(first.lastContext2, &c2);
    EXPECT_EQ(first.refs, 2);

    EXPECT_EQ(client->Init(&refusing, nullptr, nullptr), static_cast<ResultCode>(0x80004005));
    EXPECT_EQ(client->GetHost(), &first);
    // The refusing host is back at its own single reference, so nothing of the failed attempt
    // remains attached.
    EXPECT_EQ(refusing.refs, 1);

    EXPECT_EQ(client->Init(nullptr, nullptr, nullptr), kComponentOk);
    EXPECT_EQ(first.inits, 1);  // a null host is not told anything
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(client->GetHost(), nullptr);
    client->Release();
}

TEST(Factory, CreateInstanceOutcomes) {
    const int before = Live();
    IClientFactory* factory = NewFactory();
    struct Case {
        const ObjectIdentifier* id;
        ResultCode expected;
    } cases[] = {{&IdComponent, kComponentOk},  {&IdAttrClient, kComponentOk}, {&IdAttrClientAlt, kComponentOk},
                 {&IdAttrFile, kNoInterface},   {&IdClientFactory, kNoInterface}, {nullptr, kComponentPointer}};
    for (const Case& c : cases) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory->CreateInstance(c.id, &out), c.expected);
        if (c.expected == kComponentOk) {
            ASSERT_NE(out, nullptr);
            // The factory and the new client, on top of what was alive before.
            EXPECT_EQ(Live(), before + 2);
            EXPECT_EQ(static_cast<IAttrClient*>(out)->Release(), 0);
        } else {
            // CreateInstance clears the out pointer even for a null identifier, where
            // QueryInterface leaves it alone.
            EXPECT_EQ(out, nullptr);
        }
        // Just the factory is left, after a success as after a refusal, so a refused identifier
        // leaks no client.
        EXPECT_EQ(Live(), before + 1);
    }
    EXPECT_EQ(factory->CreateInstance(&IdAttrClient, nullptr), kComponentPointer);
    factory->Release();
}

TEST(Factory, CreateInstanceWithHostNeverTouchesTheHostOnFailure) {
    TestHost host;
    IClientFactory* factory = NewFactory();
    void* out = nullptr;
    EXPECT_EQ(factory->CreateInstanceWithHost(&IdAttrFile, &out, &host), kNoInterface);
    // The host keeps its single reference and gets no final-release call, so it never learns of a
    // client that was not handed out.
    EXPECT_EQ(host.refs, 1);
    EXPECT_EQ(host.finalReleases, 0);
    factory->Release();
}

TEST(Factory, CreateInstanceWithHostOutOfMemory) {
    TestHost host;
    IClientFactory* factory = NewFactory();
    // Read after the factory was made, so the factory is part of the baseline.
    const int before = Live();
    const auto points = testing::WalkAllocationFailures([&](testing::FaultAllocator& allocator) {
        void* out = reinterpret_cast<void*>(0x1);
        ResultCode r = factory->CreateInstanceWithHost(&IdAttrClient, &out, &host);
        if (allocator.failures() > 0) {
            EXPECT_EQ(r, kComponentOutOfMemory);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(Live(), before);
            EXPECT_EQ(host.refs, 1);
        } else {
            ASSERT_EQ(r, kComponentOk);
            static_cast<IAttrClient*>(out)->Release();
        }
    });
    EXPECT_EQ(points, 1u);
    factory->Release();
}

TEST(Factory, ClientOutlivesItsFactory) {
    IClientFactory* factory = NewFactory();
    void* out = nullptr;
    ASSERT_EQ(factory->CreateInstance(&IdAttrClient, &out), kComponentOk);
    // Zero while the client is alive: the client holds no reference to its factory.
    EXPECT_EQ(factory->Release(), 0);
    auto* client = static_cast<IAttrClient*>(out);
    EXPECT_EQ(client->AddRef(), 2);
    EXPECT_EQ(client->Release(), 1);
    EXPECT_EQ(client->Release(), 0);
}

TEST(Layout, ReferenceCountSitsWhereCallersLookForIt) {
    IClientFactory* factory = NewFactory();
    IAttrClient* client = NewClient();
    // Factory: base first, the interface is the third field; the count is the second.
    auto* factoryBase = reinterpret_cast<std::int64_t*>(factory) - 2;
    // Two 8-byte words back from the interface pointer is the start of the object, so index 1 is
    // its second field. Moving a field or adding one in front breaks this.
    EXPECT_EQ(factoryBase[1], 1);
    // Client: interface first, then the base part's table and the count.
    EXPECT_EQ(reinterpret_cast<std::int64_t*>(client)[2], 1);
    client->AddRef();
    EXPECT_EQ(reinterpret_cast<std::int64_t*>(client)[2], 2);
    client->Release();
    client->Release();
    factory->Release();
}

TEST(Results, Conversions) {
    // For system errors, values with the top bit set pass unchanged and others keep their low 16
    // bits under 0x80070000, so 0x12345 becomes 0x80072345. For driver statuses bit 0x10000000 is
    // set: 87 becomes 0x10000057 and 0xC0000022 becomes 0xD0000022. Zero stays zero in both, and
    // 262 is a special case that gives 1 as a driver status. 0x10000001 already has the bit and
    // comes back as it was.
    struct Case {
        std::uint32_t in;
        ResultCode system;
        ResultCode driver;
    } cases[] = {
        {0, 0, 0},
        {87, static_cast<ResultCode>(0x80070057), 87 | 0x10000000},
        {234, static_cast<ResultCode>(0x800700EA), 234 | 0x10000000},
        {262, static_cast<ResultCode>(0x80070106), 1},
        {0x105, static_cast<ResultCode>(0x80070105), 0x10000105},
        {0x12345, static_cast<ResultCode>(0x80072345), 0x10012345},
        {0x80070005, static_cast<ResultCode>(0x80070005), static_cast<ResultCode>(0x90070005)},
        {0xC0000022, static_cast<ResultCode>(0xC0000022), static_cast<ResultCode>(0xD0000022)},
        {0x10000001, static_cast<ResultCode>(0x80070001), 0x10000001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResultFromSystemError(c.in), c.system) << c.in;
        EXPECT_EQ(ResultFromDriverStatus(c.in), c.driver) << c.in;
    }
    // The added bit is not the sign bit, so 0x10000105 is still positive.
    EXPECT_GE(ResultFromDriverStatus(0x105), 0);  // a success status stays a success
}

}  // namespace
}  // namespace attrclient
