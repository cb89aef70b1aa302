// One sweep over every public operation: the N-th allocation fails (once, and
// from then on), N walked until none fails; and the N-th device call fails
// with each of the errors 1, 5, 6, 31, 234 (with a needed size) and 1168, and
// the device open fails. Each run must end in the operation's documented
// result, leave nothing allocated and GetObjectCount where it was, and leave
// the objects usable: the same operation called again with nothing failing
// gives its ordinary result.
#include "attr_file_test_fixture.h"
#include "definition_test_support.h"
#include "support/fault_allocator.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace attrclient::testing {
namespace {

using Answers = std::vector<FakeDevice::Answer>;

FakeDevice::Answer Success(Bytes bytes = {}) { return {0, std::move(bytes), std::nullopt}; }
FakeDevice::Answer U32Answer(std::uint32_t value) {
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return Success(std::move(bytes));
}
FakeDevice::Answer MoreData(std::uint32_t needed) {
    FakeDevice::Answer a = U32Answer(needed);
    a.error = platform::kErrorMoreData;
    return a;
}

// The replies the scenes and the operations are answered with, made once
// before any allocator is in place.
struct Replies {
    Bytes values;       // a query reply: status 0, a string, a binary and a qword
    Bytes largeValues;  // a query reply of more than 2048 bytes
    Bytes definition;   // a definition that the access check lets through
    Bytes enumeration;  // two definitions
    Bytes manyValues;       // a query reply of more entries than a bag keeps without its index
    Bytes manyDefinitions;  // the same for an enumeration
};

Bytes QueryReply(std::uint32_t binarySize) {
    NameBag bag;
    const auto text = U(u"blue");
    const Bytes data(binarySize, 0x5A);
    EXPECT_EQ(bag.SetDword(TestName(u"$ReturnCode"), 0), 0);
    EXPECT_EQ(bag.SetString(TestName(u"color"), text.data(), static_cast<std::uint32_t>(text.size() * 2)), 0);
    EXPECT_EQ(bag.SetBinary(TestName(u"data"), data.data(), binarySize), 0);
    EXPECT_EQ(bag.SetQword(TestName(u"count"), 7), 0);
    return Snapshot(bag);
}

Bytes ManyValuesReply() {
    NameBag bag;
    EXPECT_EQ(bag.SetDword(TestName(u"$ReturnCode"), 0), 0);
    for (char16_t n = 0; n < 40; ++n) EXPECT_EQ(bag.SetQword(TestName(std::u16string(u"v") + char16_t(u'A' + n)), n), 0);
    return Snapshot(bag);
}

const Replies& TheReplies() {
    static const Replies replies = [] {
        const DefinitionFields color{1, 0x02, 0, u"color", u"the colour", u"app", u"provider"};
        const DefinitionFields size{2, 0x01, 1, u"size", u"", u"someone", u""};
        std::vector<EnumEntry> many;
        // Over 2048 bytes, under the 4096 that the sweep's drivers name.
        for (char16_t n = 0; n < 18; ++n) {
            DefinitionFields listed = size;
            listed.owner.clear();
            listed.name = std::u16string(u"d") + char16_t(u'A' + n);
            many.push_back(Listed(listed));
        }
        return Replies{QueryReply(3), QueryReply(3000), DefinitionBag(color),
                       EnumerationReply({Listed(color), Listed(size)}), ManyValuesReply(), EnumerationReply(many)};
    }();
    return replies;
}

// Every kind of object an operation works on, made with nothing failing.
struct Scene {
    Scene() {
        const Replies& replies = TheReplies();
        EXPECT_EQ(GetFactory(&ClassIdClientFactory, &factory), kComponentOk);
        client = MakeReferenced<AttrClient>();
        freshClient = MakeReferenced<AttrClient>();
        device.PushU32(kTxn);
        EXPECT_EQ(client->OpenFile(ATTR_TEXT("client"), kCallerHandle, &file), kOk);
        device.PushSuccess(replies.values);
        const attr_char16* names[] = {ATTR_TEXT("color"), ATTR_TEXT("data"), ATTR_TEXT("count")};
        EXPECT_EQ(file->Query(3, names, 0, &values), kOk);
        EXPECT_EQ(client->OpenCatalog(ATTR_TEXT("app"), &catalog), kOk);
        device.PushSuccess(replies.enumeration);
        EXPECT_EQ(catalog->NextDefinition(nullptr, &listed), kOk);
        EXPECT_EQ(catalog->CreateDefinition(&fresh), kOk);
        EXPECT_EQ(values->GetString(ATTR_TEXT("color"), &string), kOk);
        EXPECT_EQ(device.pendingAnswers(), 0u);
    }
    ~Scene() {
        for (IComponent* object : std::initializer_list<IComponent*>{string, fresh, listed, catalog, values, file,
                                                                     freshClient, client, factory})
            if (object != nullptr) object->Release();
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    FakeDevice device;
    FakeDuplicates duplicates;
    TestHost host;
    IClientFactory* factory = nullptr;
    AttrClient* client = nullptr;       // holds a read-only device handle
    AttrClient* freshClient = nullptr;  // has never opened the device
    IAttrFile* file = nullptr;
    IAttrValueSet* values = nullptr;    // from a query: color, data, count
    IAttrCatalog* catalog = nullptr;
    IAttrDefinition* listed = nullptr;  // from the enumeration, not parsed yet
    IAttrDefinition* fresh = nullptr;   // new, never stored
    IAttrString* string = nullptr;
};

// Releases what an operation handed out; a failure must have handed out nothing.
// The out variable is taken by reference, so that it is read after the call
// that fills it, whatever the order in which arguments are evaluated.
template <class T>
ResultCode Handed(ResultCode r, T* const& out) {
    if (Failed(r)) {
        EXPECT_EQ(out, nullptr) << "handed out with a failure";
    }
    if (out != nullptr) out->Release();
    return r;
}

struct Row {
    const char* name;
    // The operation on a scene; it releases whatever it hands out.
    std::function<ResultCode(Scene&)> run;
    // The device's answers to the operation when nothing fails.
    std::function<Answers(const Replies&)> answers;
    ResultCode expected = kOk;
    // Out of memory as the operation reports it.
    ResultCode outOfMemory = kOutOfMemory;
    // Its device calls go through the transport, which grows the reply on 234.
    bool replyGrows = false;
    // Run before the failures are armed (with nothing failing).
    std::function<void(Scene&)> prepare = nullptr;
    // Makes one allocation it can do without, the index of a long reply:
    // when that one alone fails, the operation still succeeds (walking).
    bool indexesReply = false;
};

Answers NoAnswers(const Replies&) { return {}; }

const attr_char16* const kQueryNames[] = {ATTR_TEXT("color"), ATTR_TEXT("data")};

// More names than the request writer keeps track of in its own frame.
const std::vector<const attr_char16*>& ManyQueryNames() {
    static const std::vector<std::u16string> names = [] {
        std::vector<std::u16string> made;
        for (int i = 0; i < 70; ++i) made.push_back(u"name" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
        return made;
    }();
    static const std::vector<const attr_char16*> pointers = [] {
        std::vector<const attr_char16*> made;
        for (const std::u16string& name : names) made.push_back(reinterpret_cast<const attr_char16*>(name.c_str()));
        return made;
    }();
    return pointers;
}

std::vector<Row> Rows() {
    std::vector<Row> rows = {
        // --- exports, factory, component layer
        {"GetFactory",
         [](Scene&) {
             IClientFactory* f = nullptr;
             return Handed(GetFactory(&ClassIdClientFactory, &f), f);
         },
         NoAnswers, kComponentOk, kComponentOutOfMemory},
        {"CreateInstance",
         [](Scene& s) {
             void* out = nullptr;
             const ResultCode r = s.factory->CreateInstance(&IdAttrClient, &out);
             return Handed(r, static_cast<IAttrClient*>(out));
         },
         NoAnswers, kComponentOk, kComponentOutOfMemory},
        {"CreateInstanceWithHost",
         [](Scene& s) {
             void* out = nullptr;
             const std::int64_t refs = s.host.refs;
             const ResultCode r = s.factory->CreateInstanceWithHost(&IdAttrClientAlt, &out, &s.host);
             Handed(r, static_cast<IAttrClient*>(out));
             EXPECT_EQ(s.host.refs, refs);
             return r;
         },
         NoAnswers, kComponentOk, kComponentOutOfMemory},
        {"QueryInterface",
         [](Scene& s) {
             void* out = nullptr;
             const ResultCode r = s.file->QueryInterface(&IdAttrFileAlt, &out);
             return Handed(r, static_cast<IAttrFile*>(out));
         },
         NoAnswers, kComponentOk},
        {"Init and SetHost",
         [](Scene& s) {
             const ResultCode r = s.values->Init(&s.host, nullptr, nullptr);
             s.values->SetHost(nullptr);
             return r;
         },
         NoAnswers, kComponentOk},
        // --- client
        {"OpenFile",
         [](Scene& s) {
             IAttrFile* f = nullptr;
             return Handed(s.client->OpenFile(ATTR_TEXT("client"), kCallerHandle, &f), f);
         },
         [](const Replies&) { return Answers{U32Answer(kTxn)}; }},
        {"OpenFile as the client's first request",
         [](Scene& s) {
             IAttrFile* f = nullptr;
             return Handed(s.freshClient->OpenFile(ATTR_TEXT("client"), kCallerHandle, &f), f);
         },
         [](const Replies&) { return Answers{U32Answer(kTxn)}; }},
        {"OpenFileStrict",
         [](Scene& s) {
             IAttrFile* f = nullptr;
             return Handed(s.client->OpenFileStrict(ATTR_TEXT("client"), kCallerHandle, &f), f);
         },
         [](const Replies&) { return Answers{U32Answer(kTxn)}; }},
        {"OpenCatalog",
         [](Scene& s) {
             IAttrCatalog* c = nullptr;
             return Handed(s.client->OpenCatalog(ATTR_TEXT("app"), &c), c);
         },
         NoAnswers},
        // --- file
        {"Query",
         [](Scene& s) {
             IAttrValueSet* v = nullptr;
             return Handed(s.file->Query(2, kQueryNames, 0, &v), v);
         },
         [](const Replies& r) { return Answers{Success(r.values)}; }, kOk, kOutOfMemory, true},
        {"Query of a reply over 2048 bytes",
         [](Scene& s) {
             IAttrValueSet* v = nullptr;
             return Handed(s.file->Query(2, kQueryNames, 0, &v), v);
         },
         [](const Replies& r) {
             return Answers{MoreData(static_cast<std::uint32_t>(r.largeValues.size())), Success(r.largeValues)};
         },
         kOk, kOutOfMemory, true},
        {"Query of a reply of many values",
         [](Scene& s) {
             IAttrValueSet* v = nullptr;
             return Handed(s.file->Query(2, kQueryNames, 0, &v), v);
         },
         [](const Replies& r) { return Answers{Success(r.manyValues)}; }, kOk, kOutOfMemory, true},
        {"Query of many names",
         [](Scene& s) {
             IAttrValueSet* v = nullptr;
             const auto& names = ManyQueryNames();
             return Handed(s.file->Query(static_cast<std::uint32_t>(names.size()), names.data(), 0, &v), v);
         },
         [](const Replies& r) { return Answers{Success(r.values)}; }, kOk, kOutOfMemory, true,
         [](Scene&) { ManyQueryNames(); }},
        {"QueryStrict",
         [](Scene& s) {
             IAttrValueSet* v = nullptr;
             return Handed(s.file->QueryStrict(2, kQueryNames, 0, &v), v);
         },
         [](const Replies& r) { return Answers{Success(r.values)}; }, kOk, kOutOfMemory, true},
        {"Query of no names",
         [](Scene& s) {
             IAttrValueSet* v = nullptr;
             return Handed(s.file->Query(0, nullptr, 0, &v), v);
         },
         NoAnswers},
        {"Update",
         [](Scene& s) { return s.file->Update(s.values, 3); },
         [](const Replies&) { return Answers{U32Answer(0)}; }},
        // --- value set and string object
        {"Update of a value set over 2048 bytes",
         [](Scene& s) { return s.file->Update(s.values, 3); },
         [](const Replies&) { return Answers{U32Answer(0)}; }, kOk, kOutOfMemory, false,
         [](Scene& s) {
             const Bytes data(3000, 0x42);
             EXPECT_EQ(s.values->SetBinary(ATTR_TEXT("big"), data.data(), 3000), kOk);
         }},
        {"Exists", [](Scene& s) { return s.values->Exists(ATTR_TEXT("color")) ? kOk : kFail; }, NoAnswers},
        {"GetBinary",
         [](Scene& s) {
             unsigned char buffer[8];
             std::uint32_t size = sizeof buffer;
             return s.values->GetBinary(ATTR_TEXT("data"), buffer, &size);
         },
         NoAnswers},
        {"GetString",
         [](Scene& s) {
             IAttrString* text = nullptr;
             return Handed(s.values->GetString(ATTR_TEXT("color"), &text), text);
         },
         NoAnswers},
        {"GetQword",
         [](Scene& s) {
             std::uint64_t value = 0;
             return s.values->GetQword(ATTR_TEXT("count"), &value);
         },
         NoAnswers},
        {"SetBinary",
         [](Scene& s) {
             const Bytes data(100, 1);
             return s.values->SetBinary(ATTR_TEXT("blob"), data.data(), 100);
         },
         NoAnswers},
        {"SetString", [](Scene& s) { return s.values->SetString(ATTR_TEXT("color"), ATTR_TEXT("a longer text")); },
         NoAnswers},
        {"SetQword", [](Scene& s) { return s.values->SetQword(ATTR_TEXT("other"), 9); }, NoAnswers},
        {"string object operations",
         [](Scene& s) {
             const bool whole = s.string->GetLength() == 4 && s.string->GetBuffer()[4] == 0;
             s.string->Empty();
             return whole && s.string->GetLength() == 0 ? kOk : kFail;
         },
         NoAnswers, kOk, kOutOfMemory, false,
         [](Scene& s) {  // the follow-up needs the text back
             s.string->Release();
             s.string = nullptr;
             EXPECT_EQ(s.values->GetString(ATTR_TEXT("color"), &s.string), kOk);
         }},
        // --- catalog
        {"CreateDefinition",
         [](Scene& s) {
             IAttrDefinition* d = nullptr;
             return Handed(s.catalog->CreateDefinition(&d), d);
         },
         NoAnswers},
        {"OpenDefinition",
         [](Scene& s) {
             IAttrDefinition* d = nullptr;
             return Handed(s.catalog->OpenDefinition(ATTR_TEXT("color"), &d), d);
         },
         [](const Replies& r) { return Answers{Success(r.definition)}; }, kOk, kOutOfMemory, true},
        {"OpenDefinitionWithAccessCheck",
         [](Scene& s) {
             IAttrDefinition* d = nullptr;
             return Handed(s.catalog->OpenDefinitionWithAccessCheck(ATTR_TEXT("color"), &d), d);
         },
         [](const Replies& r) { return Answers{Success(r.definition)}; }, kOk, kOutOfMemory, true},
        {"NextDefinition, start",
         [](Scene& s) {
             IAttrDefinition* d = nullptr;
             return Handed(s.catalog->NextDefinition(nullptr, &d), d);
         },
         [](const Replies& r) { return Answers{Success(r.enumeration)}; }, kOk, kOutOfMemory, true},
        {"NextDefinition, start of a long list",
         [](Scene& s) {
             IAttrDefinition* d = nullptr;
             return Handed(s.catalog->NextDefinition(nullptr, &d), d);
         },
         [](const Replies& r) {
             return Answers{MoreData(static_cast<std::uint32_t>(r.manyDefinitions.size())),
                            Success(r.manyDefinitions)};
         },
         kOk, kOutOfMemory, true, nullptr, true},
        {"NextDefinition, next",
         [](Scene& s) {
             IAttrDefinition* d = nullptr;
             return Handed(s.catalog->NextDefinition(s.listed, &d), d);
         },
         NoAnswers},
        {"ReservedDefinitionOperation", [](Scene& s) { return s.catalog->ReservedDefinitionOperation(s.listed); },
         NoAnswers, kNotImplemented},
        // --- definition; the enumerated one parses its stored form on first use
        {"GetType",
         [](Scene& s) {
             std::int32_t type = 0;
             return s.listed->GetType(&type);
         },
         NoAnswers},
        {"GetFlags",
         [](Scene& s) {
             std::uint32_t flags = 0;
             return s.listed->GetFlags(&flags);
         },
         NoAnswers},
        {"GetName",
         [](Scene& s) {
             IAttrString* text = nullptr;
             return Handed(s.listed->GetName(&text), text);
         },
         NoAnswers},
        {"GetDescription",
         [](Scene& s) {
             IAttrString* text = nullptr;
             return Handed(s.listed->GetDescription(&text), text);
         },
         NoAnswers},
        {"GetOwner",
         [](Scene& s) {
             IAttrString* text = nullptr;
             return Handed(s.listed->GetOwner(&text), text);
         },
         NoAnswers},
        {"GetProvider",
         [](Scene& s) {
             IAttrString* text = nullptr;
             std::uint32_t flag = 0;
             return Handed(s.listed->GetProvider(&text, &flag), text);
         },
         NoAnswers},
        {"SetType", [](Scene& s) { return s.fresh->SetType(2); }, NoAnswers},
        {"SetFlags", [](Scene& s) { return s.listed->SetFlags(0x06); }, NoAnswers},
        {"SetName", [](Scene& s) { return s.fresh->SetName(ATTR_TEXT("newname")); }, NoAnswers},
        {"SetDescription", [](Scene& s) { return s.listed->SetDescription(ATTR_TEXT("described")); }, NoAnswers},
        {"SetOwner", [](Scene& s) { return s.listed->SetOwner(ATTR_TEXT("app")); }, NoAnswers},
        {"SetProvider", [](Scene& s) { return s.listed->SetProvider(ATTR_TEXT("provided"), 1); }, NoAnswers},
        {"Commit of a listed definition", [](Scene& s) { return s.listed->Commit(); },
         [](const Replies&) { return Answers{Success()}; }},
        {"Commit of a new definition", [](Scene& s) { return s.fresh->Commit(); },
         [](const Replies&) { return Answers{Success()}; }, kOk, kOutOfMemory, false,
         [](Scene& s) {  // once stored, its name is fixed
             if (Concrete(s.fresh).isNew()) {
                 EXPECT_EQ(s.fresh->SetName(ATTR_TEXT("fresh")), kOk);
             }
             EXPECT_EQ(s.fresh->SetOwner(ATTR_TEXT("app")), kOk);
         }},
        {"Commit of a request over 2048 bytes", [](Scene& s) { return s.fresh->Commit(); },
         [](const Replies&) { return Answers{Success()}; }, kOk, kOutOfMemory, false,
         [](Scene& s) {
             if (Concrete(s.fresh).isNew()) {
                 EXPECT_EQ(s.fresh->SetName(ATTR_TEXT("long")), kOk);
             }
             EXPECT_EQ(s.fresh->SetOwner(ATTR_TEXT("app")), kOk);
             const UnitString description(1500, ATTR_TEXT('d'));
             EXPECT_EQ(s.fresh->SetDescription(description.c_str()), kOk);
         }},
    };
    return rows;
}

class FaultSweep : public ::testing::TestWithParam<Row> {
protected:
    // The fake device has no way to take back answers, so they are used up by
    // calls of our own through the client's handle.
    static void DropUnusedAnswers(Scene& scene) {
        platform::Handle* device = nullptr;
        ASSERT_EQ(scene.client->GetDeviceHandle(DeviceAccess::ReadOnly, &device), kOk);
        std::vector<unsigned char> out(8192);
        while (scene.device.pendingAnswers() > 0) {
            std::uint32_t returned = 0;
            platform::System().DeviceIoControl(*device, protocol::IOCTL_ATTR_QUERY_VALUES, nullptr, 0, out.data(),
                                               static_cast<std::uint32_t>(out.size()), &returned);
        }
    }

    // Prepares a scene, then runs the operation once with `answers` given to
    // the device and the failures armed by `arm`, then once more with nothing
    // failing. Returns the first result.
    // `exactCalls`: the failing run must use every answer given (an
    // allocation that fails ends an operation before its device calls).
    static ResultCode RunTwice(const Row& row, Scene& scene, const Answers& answers, const std::function<void()>& arm,
                               const std::function<void()>& disarm, bool exactCalls) {
        if (row.prepare) row.prepare(scene);
        for (const auto& a : answers) scene.device.Push(a);
        arm();
        const ResultCode r = row.run(scene);
        disarm();
        if (exactCalls) {
            EXPECT_EQ(scene.device.pendingAnswers(), 0u) << "the device calls were not the ones expected";
        }
        DropUnusedAnswers(scene);
        // Usable afterwards: the same operation succeeds as usual.
        if (row.prepare) row.prepare(scene);
        for (const auto& a : row.answers(TheReplies())) scene.device.Push(a);
        EXPECT_EQ(row.run(scene), row.expected) << "the follow-up call";
        EXPECT_EQ(scene.device.pendingAnswers(), 0u);
        return r;
    }
};

TEST_P(FaultSweep, AllocationFailures) {
    const Row& row = GetParam();
    const Answers answers = row.answers(TheReplies());
    std::uint64_t points[2] = {};
    std::uint64_t doneWithoutIndex = 0;
    for (const auto mode : {FaultAllocator::Mode::Once, FaultAllocator::Mode::FromThenOn}) {
        const std::uint64_t found = WalkOperationFailures(
            [&](FaultAllocator& allocator, const Arm& arm) {
                Scene scene;
                const ResultCode r = RunTwice(row, scene, answers, arm, [&] { allocator.FailNone(); }, false);
                if (allocator.failures() == 0) {
                    EXPECT_EQ(r, row.expected);
                } else if (r == row.expected && row.indexesReply && mode == FaultAllocator::Mode::Once) {
                    ++doneWithoutIndex;
                } else {
                    EXPECT_EQ(r, row.outOfMemory) << "with allocation " << allocator.failures() << " failing";
                }
            },
            mode);
        points[mode == FaultAllocator::Mode::Once ? 0 : 1] = found;
    }
    EXPECT_EQ(points[0], points[1]);
    EXPECT_EQ(doneWithoutIndex, row.indexesReply ? 1u : 0u);
    std::printf("[ sweep    ] %-40s %llu allocation points\n", row.name, static_cast<unsigned long long>(points[0]));
}

TEST_P(FaultSweep, DeviceFailures) {
    const Row& row = GetParam();
    const Answers clean = row.answers(TheReplies());
    constexpr std::uint32_t kErrors[] = {1, 5, 6, 31, 234, 1168};
    constexpr std::uint32_t kNeeded = 4096;
    const std::int32_t baseline = GetObjectCount();

    // The device calls and opens of a run where nothing fails.
    std::size_t calls = 0;
    std::size_t opens = 0;
    {
        Scene scene;
        const std::size_t callsBefore = scene.device.calls().size();
        const std::size_t opensBefore = scene.device.opens().size();
        if (row.prepare) row.prepare(scene);
        for (const auto& a : clean) scene.device.Push(a);
        EXPECT_EQ(row.run(scene), row.expected);
        calls = scene.device.calls().size() - callsBefore;
        opens = scene.device.opens().size() - opensBefore;
    }
    ASSERT_EQ(calls, clean.size());

    for (std::size_t n = 1; n <= calls; ++n) {
        for (const std::uint32_t error : kErrors) {
            SCOPED_TRACE(::testing::Message() << "device call " << n << " failing with " << error);
            Answers answers(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(n - 1));
            FakeDevice::Answer failure = error == platform::kErrorMoreData ? MoreData(kNeeded) : FakeDevice::Answer{error, {}, {}};
            answers.push_back(failure);
            // The transport asks again with the size named; the driver then answers as usual.
            const bool grows = error == platform::kErrorMoreData && row.replyGrows;
            if (grows) answers.insert(answers.end(), clean.begin() + static_cast<std::ptrdiff_t>(n - 1), clean.end());
            {
                Scene scene;
                const ResultCode r = RunTwice(row, scene, answers, [] {}, [] {}, true);
                EXPECT_EQ(r, grows ? row.expected : ResultFromSystemError(error));
            }
            EXPECT_EQ(GetObjectCount(), baseline);
        }
    }
    // An operation that opens the device: the driver is missing, or the open is refused.
    if (opens > 0) {
        for (const std::uint32_t error : {platform::kErrorFileNotFound, platform::kErrorAccessDenied}) {
            Scene scene;
            const ResultCode r = RunTwice(row, scene, {}, [&] { scene.device.FailNextOpen(error); }, [] {}, true);
            EXPECT_EQ(r, error == platform::kErrorFileNotFound ? kNoDevice : ResultFromSystemError(error));
        }
    }
    std::printf("[ sweep    ] %-40s %zu device calls, %zu device opens\n", row.name, calls, opens);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != 0; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultSweep, ::testing::ValuesIn(Rows()), RowName);

// A failed open that reports no error must not pass for success (it once
// handed out a slot holding no handle).
TEST(FaultSweepDeviceOpen, OpenFailingWithoutAnErrorIsAFailure) {
    Scene scene;
    const std::size_t calls = scene.device.calls().size();
    scene.device.FailNextOpen(0);
    IAttrFile* file = nullptr;
    EXPECT_EQ(scene.freshClient->OpenFile(ATTR_TEXT("client"), kCallerHandle, &file),
              ResultFromSystemError(platform::kErrorGenFailure));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(scene.device.calls().size(), calls) << "a request went out without a device handle";
    scene.device.PushU32(kTxn);
    EXPECT_EQ(scene.freshClient->OpenFile(ATTR_TEXT("client"), kCallerHandle, &file), kOk);
    if (file != nullptr) file->Release();
}

}  // namespace
}  // namespace attrclient::testing

namespace attrclient::testing {
namespace {

// A driver that fails with ERROR_MORE_DATA but writes no size asks for
// nothing: the next calls offer 0 bytes, never whatever the reply storage
// held before (it once did).
TEST(FaultSweepDevice, MoreDataWithoutANeededSizeAsksForNothing) {
    Scene scene;
    const std::size_t before = scene.device.calls().size();
    for (int i = 0; i < 3; ++i) scene.device.Push({platform::kErrorMoreData, {}, std::nullopt});
    IAttrValueSet* values = nullptr;
    EXPECT_EQ(scene.file->Query(2, kQueryNames, 0, &values), kPartial);
    Handed(kPartial, values);
    ASSERT_EQ(scene.device.calls().size(), before + 3);
    EXPECT_EQ(scene.device.calls()[before].offered, 2048u);
    EXPECT_EQ(scene.device.calls()[before + 1].offered, 0u);
    EXPECT_EQ(scene.device.calls()[before + 2].offered, 0u);
}

}  // namespace
}  // namespace attrclient::testing
