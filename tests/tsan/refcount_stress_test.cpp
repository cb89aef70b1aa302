// Reference counts under threads: 16 threads at once take and drop references
// and ask for interfaces on shared objects of every class, and the last of
// them makes the final release. Each object's host must be told exactly once,
// get back every reference it lent, and GetObjectCount must come back to its
// start. Built in every build; scripts/tsan runs it under ThreadSanitizer,
// which also sees any unsynchronised access on the way.
#include "clientdll/client/attr_client.h"
#include "support/fake_device.h"
#include "support/test_host.h"

#include <attrclient/attrclient.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace attrclient::testing {
namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 20000;

// A host whose counts may change on any thread.
class AtomicHost final : public CountingHost<std::atomic> {
public:
    ResultCode ATTR_CALL OnObjectFinalRelease(void*) override {
        ++finalReleases;
        return 0;
    }
    ResultCode ATTR_CALL OnObjectInit(void*, void*, void*) override { return 0; }

    std::atomic<int> finalReleases{0};
};

// Duplicates of the caller's file handle, made up; closing one is counted.
class MadeUpDuplicates {
public:
    static constexpr std::uintptr_t kDuplicate = 0x5'0000'0040;

    MadeUpDuplicates() : duplicate_(&Duplicate), close_(&Close) { saved_ = close_.saved(); }
    ~MadeUpDuplicates() { saved_ = nullptr; }
    static int closed() { return closed_.load(); }

private:
    static bool Duplicate(platform::Handle, platform::Handle, platform::Handle, platform::Handle* target,
                          std::uint32_t, bool, std::uint32_t) {
        *target = reinterpret_cast<platform::Handle>(kDuplicate);
        return true;
    }
    static bool Close(platform::Handle handle) {
        if (handle != reinterpret_cast<platform::Handle>(kDuplicate)) return saved_(handle);
        ++closed_;
        return true;
    }

    inline static bool (*saved_)(platform::Handle) = nullptr;
    inline static std::atomic<int> closed_{0};
    platform::ScopedSystemCall<&platform::SystemCalls::DuplicateHandle> duplicate_;
    platform::ScopedSystemCall<&platform::SystemCalls::CloseHandle> close_;
};

struct Shared {
    IComponent* object;
    const ObjectIdentifier* first;
    const ObjectIdentifier* second;  // null for a class with one identifier
};

// Every thread holds one reference of its own to each object from the start;
// the main thread's references are dropped while the threads run, so the
// final release falls to whichever thread lets go last.
void Hammer(const std::vector<Shared>& shared) {
    std::latch start(kThreads + 1);
    for (const Shared& s : shared)
        for (int t = 0; t < kThreads; ++t) s.object->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                const Shared& s = shared[(round + t) % shared.size()];
                EXPECT_GE(s.object->AddRef(), 2);
                const ObjectIdentifier* ids[] = {&IdComponent, s.first, s.second != nullptr ? s.second : s.first,
                                                 &ClassIdClientFactory};
                void* out = nullptr;
                const ObjectIdentifier* id = ids[round % 4];
                const ResultCode r = s.object->QueryInterface(id, &out);
                if (id == &ClassIdClientFactory) {
                    EXPECT_EQ(r, ATTR_E_NO_INTERFACE);
                    EXPECT_EQ(out, nullptr);
                } else {
                    EXPECT_EQ(r, ATTR_S_COMPONENT_OK);
                    EXPECT_EQ(out, s.object);
                    static_cast<IComponent*>(out)->Release();
                }
                EXPECT_GE(s.object->Release(), 1);
            }
            for (const Shared& s : shared) s.object->Release();
        });
    }
    start.arrive_and_wait();
    for (const Shared& s : shared) s.object->Release();
    for (std::thread& thread : threads) thread.join();
}

TEST(RefcountStress, SharedObjectsOfEveryClassReleasedLastOnAnyThread) {
    const std::int32_t baseline = GetObjectCount();
    FakeDevice device;
    MadeUpDuplicates duplicates;
    const int closedBefore = MadeUpDuplicates::closed();

    IClientFactory* factory = nullptr;
    ASSERT_EQ(GetFactory(&ClassIdClientFactory, &factory), ATTR_S_COMPONENT_OK);
    IAttrClient* client = nullptr;
    ASSERT_EQ(factory->CreateInstance(&IdAttrClient, reinterpret_cast<void**>(&client)), ATTR_S_COMPONENT_OK);
    device.PushU32(0x7A7A0001);
    IAttrFile* file = nullptr;
    ASSERT_EQ(client->OpenFile(ATTR_TEXT("client"), reinterpret_cast<AttrHandle>(std::uintptr_t{0x40}), &file), 0);
    IAttrValueSet* values = nullptr;
    ASSERT_EQ(file->Query(0, nullptr, 0, &values), 0);
    IAttrCatalog* catalog = nullptr;
    ASSERT_EQ(client->OpenCatalog(ATTR_TEXT("app"), &catalog), 0);
    IAttrDefinition* definition = nullptr;
    ASSERT_EQ(catalog->CreateDefinition(&definition), 0);
    IAttrString* name = nullptr;
    ASSERT_EQ(definition->GetName(&name), 0);

    // One host each; the factory's host slots aren't reachable, so it has none.
    AtomicHost hosts[6];
    client->SetHost(&hosts[0]);
    file->SetHost(&hosts[1]);
    values->SetHost(&hosts[2]);
    ASSERT_EQ(catalog->Init(&hosts[3], nullptr, nullptr), ATTR_S_COMPONENT_OK);
    definition->SetHost(&hosts[4]);
    name->SetHost(&hosts[5]);

    Hammer({
        {factory, &IdClientFactory, &IdClientFactoryAlt},
        {client, &IdAttrClient, &IdAttrClientAlt},
        {file, &IdAttrFile, &IdAttrFileAlt},
        {values, &IdAttrValueSet, &IdAttrImpl},
        {catalog, &IdAttrCatalog, &IdAttrImpl},
        {definition, &IdAttrDefinition, &IdAttrImpl},
        {name, &IdAttrString, nullptr},
    });

    for (AtomicHost& host : hosts) {
        EXPECT_EQ(host.finalReleases.load(), 1);
        EXPECT_EQ(host.refs.load(), 1);
        EXPECT_EQ(host.unexpectedCalls.load(), 0);
    }
    EXPECT_EQ(GetObjectCount(), baseline);
    EXPECT_EQ(MadeUpDuplicates::closed(), closedBefore + 1);
    EXPECT_EQ(device.openHandles(), 0);
}

// One shared factory makes clients on every thread at once, all linked to one
// host; each client's final release tells the host exactly once.
TEST(RefcountStress, ClientsMadeAndReleasedOnEveryThreadWithOneHost) {
    const std::int32_t baseline = GetObjectCount();
    IClientFactory* factory = nullptr;
    ASSERT_EQ(GetFactory(&ClassIdClientFactory, &factory), ATTR_S_COMPONENT_OK);
    AtomicHost host;
    constexpr int kClientsPerThread = 500;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kClientsPerThread; ++i) {
                void* out = nullptr;
                ASSERT_EQ(factory->CreateInstanceWithHost(&IdAttrClientAlt, &out, &host), ATTR_S_COMPONENT_OK);
                auto* client = static_cast<IAttrClient*>(out);
                EXPECT_EQ(client->AddRef(), 2);
                EXPECT_EQ(client->Release(), 1);
                EXPECT_EQ(client->Release(), 0);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(factory->Release(), 0);
    EXPECT_EQ(host.finalReleases.load(), kThreads * kClientsPerThread);
    EXPECT_EQ(host.refs.load(), 1);
    EXPECT_EQ(GetObjectCount(), baseline);
}

}  // namespace
}  // namespace attrclient::testing
