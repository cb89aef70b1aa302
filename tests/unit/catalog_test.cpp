// The catalog: opening it, walking the driver's list of definitions, reading
// one definition plainly or under the access rules, and what it refuses.
#include "clientdll/client/attr_string.h"
#include "clientdll/client/attr_value_set.h"
#include "definition_test_support.h"
#include "clientdll/component/identifiers.h"
#include "support/trace_recorder.h"

#include <gtest/gtest.h>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::CatalogScene;
using testing::DefinitionBag;
using testing::DefinitionFields;
using testing::DefinitionKey;
using testing::DescriptionOf;
using testing::EnumerationReply;
using testing::EnumEntry;
using testing::Listed;
using testing::NameOf;
using testing::OwnerOf;
using testing::U;

// A non-null marker set in an out parameter before a call. A failing call must leave it there, so
// a null written on failure shows up as well. It points at no object and must not be dereferenced
// or released.
IAttrDefinition* const kUntouched = reinterpret_cast<IAttrDefinition*>(std::uintptr_t{0x5A5A});

// The numbers are type, flags and provider flag; the texts are name, description, owner and
// provider. The owner "app" equals the client name of the scene, and all four texts are non-empty,
// which the allocation counts near the end rely on.
const DefinitionFields kZeta{2, 0x04, 1, u"zeta", u"last letter", u"app", u"prov"};
// The owner differs from the client name and the provider is empty, so this one stands for
// somebody else's definition.
const DefinitionFields kAlpha{1, 0x00, 0, u"alpha", u"first letter", u"someone", u""};
// The empty description checks that an empty text reads back as empty and not as an error.
const DefinitionFields kMid{3, 0x10, 0, u"mid", u"", u"app", u"x"};

// TearDown runs before the members are destroyed, so the held definitions are released while the
// scene's catalog, client and fake device still exist.
class Catalog : public ::testing::Test {
protected:
    // Each entry in held stands for one reference to give back. Null and the marker can both get
    // in when a call fails or a test pushes what it was given, so both are skipped.
    void TearDown() override {
        for (IAttrDefinition* d : held)
            if (d != nullptr && d != kUntouched) d->Release();
    }
    // The call's result; a definition it hands out is released at the end.
    ResultCode Next(IAttrDefinition* previous, IAttrDefinition** out) {
        *out = kUntouched;
        // A null previous starts a walk with a request to the driver; any other value asks for the
        // entry after it in the list already fetched.
        const ResultCode r = scene.catalog->NextDefinition(previous, out);
        // A call that leaves the marker in place handed out nothing, so there is nothing to
        // release later.
        if (*out != kUntouched) held.push_back(*out);
        return r;
    }
    // Returns null when the call did not hand out a definition. Passing that null on as the
    // previous one would start a new walk instead of continuing, which is why the longer walks
    // assert on it first.
    IAttrDefinition* NextOk(IAttrDefinition* previous) {
        IAttrDefinition* d = nullptr;
        EXPECT_EQ(Next(previous, &d), kOk);
        return d == kUntouched ? nullptr : d;
    }
    // Queues one successful reply, used up by the next request. A test must push it before the
    // call that starts the walk.
    void PushList(const std::vector<EnumEntry>& entries) { scene.device.PushSuccess(EnumerationReply(entries)); }

    CatalogScene scene;
    std::vector<IAttrDefinition*> held;
};

// --- opening ---------------------------------------------------------------

TEST(CatalogOpen, RefusesNullArgumentsAndMakesNothing) {
    testing::FakeDevice device;
    AttrClient* client = MakeReferenced<AttrClient>();
    // Taken after the client exists, so an equal count at the end means that the refused calls
    // left no catalog behind.
    const std::int32_t before = GetObjectCount();
    auto* untouched = reinterpret_cast<IAttrCatalog*>(std::uintptr_t{0x5A5A});
    IAttrCatalog* out = untouched;
    EXPECT_EQ(client->OpenCatalog(nullptr, &out), kInvalidArg);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(client->OpenCatalog(ATTR_TEXT("app"), nullptr), kInvalidArg);
    EXPECT_EQ(GetObjectCount(), before);
    // The only reference is the test's own: a refused open must not keep one on the client.
    EXPECT_EQ(client->RefCount(), 1);
    client->Release();
}

TEST(CatalogOpen, NeedsNoDeviceAndItsFirstRequestReportsTheMissingDriver) {
    testing::FakeDevice device;
    // Two failures are queued because two requests follow, and each of them tries to open the
    // device afresh.
    device.FailNextOpen(platform::kErrorFileNotFound);
    device.FailNextOpen(platform::kErrorFileNotFound);
    AttrClient* client = MakeReferenced<AttrClient>();
    IAttrCatalog* catalog = nullptr;
    ASSERT_EQ(client->OpenCatalog(ATTR_TEXT("app"), &catalog), kOk);
    // Opening a catalog does not touch the device, so it succeeds even with the driver missing.
    // The error belongs to the first request.
    EXPECT_TRUE(device.opens().empty());

    IAttrDefinition* out = kUntouched;
    EXPECT_EQ(catalog->NextDefinition(nullptr, &out), kNoDevice);
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(catalog->OpenDefinition(ATTR_TEXT("alpha"), &out), kNoDevice);
    EXPECT_EQ(out, kUntouched);
    // Nothing stayed open, so the next request tries again and gets through.
    EXPECT_EQ(device.opens().size(), 2u);
    // Both queued failures are used up, so this third attempt opens the device. No reply was
    // queued, and the fake's answer then reads as an empty list.
    EXPECT_EQ(catalog->NextDefinition(nullptr, &out), kNoMoreItems);
    EXPECT_EQ(device.opens().size(), 3u);
    catalog->Release();
    client->Release();
}

TEST(CatalogOpen, AnswersItsIdentifiersAndKeepsItsClientAlive) {
    testing::FakeDevice device;
    const std::int32_t before = GetObjectCount();
    AttrClient* client = MakeReferenced<AttrClient>();
    IAttrCatalog* catalog = nullptr;
    ASSERT_EQ(client->OpenCatalog(ATTR_TEXT("app"), &catalog), kOk);
    // The two new objects are the client and the catalog.
    EXPECT_EQ(GetObjectCount(), before + 2);
    // One reference is the test's, the other is the catalog's.
    EXPECT_EQ(client->RefCount(), 2);
    EXPECT_EQ(catalog->GetHost(), nullptr);

    testing::ExpectInterfaces(catalog, {&IdComponent, &IdAttrCatalog, &IdAttrImpl}, &IdAttrDefinition);

    // The application lets go of the client first; the catalog still reaches the device.
    client->Release();
    // The client outlives the test's release because the catalog still holds its reference; the
    // count would drop to one new object otherwise.
    EXPECT_EQ(GetObjectCount(), before + 2);
    device.PushSuccess(EnumerationReply({Listed(kAlpha)}));
    IAttrDefinition* d = nullptr;
    ASSERT_EQ(catalog->NextDefinition(nullptr, &d), kOk);
    // The client keeps the device handle open after the request, ready for the next one.
    EXPECT_EQ(device.openHandles(), 1);
    catalog->Release();
    // Three objects remain although the test holds just the definition. The snapshot's entries do
    // not count as objects.
    EXPECT_EQ(GetObjectCount(), before + 3);  // the definition holds the catalog, and it the client
    d->Release();
    // Dropping the definition unwinds the whole chain: it lets go of the catalog, which lets go of
    // the client, which closes the device handle.
    EXPECT_EQ(GetObjectCount(), before);
    EXPECT_EQ(device.openHandles(), 0);
}

TEST(CatalogOpen, AttachClientCopiesTheNameAndHoldsOneClient) {
    CatalogScene scene;
    // AttachClient and clientName are reached through the concrete class here, hence the cast.
    auto& catalog = *static_cast<AttrCatalog*>(scene.catalog);
    EXPECT_EQ(catalog.AttachClient(nullptr, scene.client), kInvalidArg);
    EXPECT_EQ(catalog.AttachClient(ATTR_TEXT("x"), nullptr), kInvalidArg);
    // Both refused calls leave the earlier attachment as it was, name included.
    EXPECT_EQ(testing::FromText(catalog.clientName()), u"app");

    EXPECT_EQ(catalog.AttachClient(ATTR_TEXT("again"), scene.client), kOk);
    // Still the test scene's reference plus one from the catalog. Attaching the same client again
    // without giving back the old reference would make it 3.
    EXPECT_EQ(scene.client->RefCount(), 2);
    EXPECT_EQ(testing::FromText(catalog.clientName()), u"again");

    AttrClient* other = MakeReferenced<AttrClient>();
    EXPECT_EQ(catalog.AttachClient(ATTR_TEXT("other"), other), kOk);
    // The catalog's reference has moved: the old client drops from 2 to 1, and the new one rises
    // from 1 to 2.
    EXPECT_EQ(scene.client->RefCount(), 1);
    EXPECT_EQ(other->RefCount(), 2);
    other->Release();
}

// --- enumeration -----------------------------------------------------------

TEST_F(Catalog, WalksTheDefinitionsInTheDriversOrderThenEnds) {
    // The order is neither alphabetical (alpha, mid, zeta) nor by type (the types run 2, 1, 3), so
    // a catalog that sorted the list would fail here.
    PushList({Listed(kZeta), Listed(kAlpha), Listed(kMid)});
    IAttrDefinition* first = NextOk(nullptr);
    ASSERT_NE(first, nullptr);
    IAttrDefinition* second = NextOk(first);
    ASSERT_NE(second, nullptr);
    IAttrDefinition* third = NextOk(second);
    ASSERT_NE(third, nullptr);
    IAttrDefinition* out = nullptr;
    // The end of the list is a result of its own and leaves the out parameter alone, as a failure
    // does.
    EXPECT_EQ(Next(third, &out), kNoMoreItems);
    EXPECT_EQ(out, kUntouched);

    EXPECT_EQ(NameOf(first), u"zeta");
    EXPECT_EQ(NameOf(second), u"alpha");
    EXPECT_EQ(NameOf(third), u"mid");
    // One request for the whole list: the raw client name through a read-only handle.
    ASSERT_EQ(scene.device.calls().size(), 1u);
    const auto& call = scene.device.calls()[0];
    EXPECT_EQ(call.code, protocol::IOCTL_ATTR_ENUM_DEFINITIONS);
    // The client name goes out as bare UTF-16 units, low byte first, with no terminator and no bag
    // around it: three letters make six bytes.
    EXPECT_EQ(call.input, (std::vector<std::uint8_t>{'a', 0, 'p', 0, 'p', 0}));
    EXPECT_EQ(call.access, 1u);
    EXPECT_EQ(call.offered, 2048u);

    // Names come without a parse; the other properties parse the entry's bag.
    EXPECT_TRUE(testing::Concrete(first).hasStoredForm());
    std::int32_t type = 0;
    std::uint32_t flags = 0;
    EXPECT_EQ(first->GetType(&type), kOk);
    // Reading the type triggered the parse, after which the stored bytes are dropped. The getters
    // that follow answer from the parsed fields.
    EXPECT_FALSE(testing::Concrete(first).hasStoredForm());
    EXPECT_EQ(first->GetFlags(&flags), kOk);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(flags, 0x04u);
    EXPECT_EQ(DescriptionOf(first), u"last letter");
    EXPECT_EQ(OwnerOf(second), u"someone");
    EXPECT_EQ(DescriptionOf(third), u"");
    // A definition obtained from the driver refuses its setters; one made by CreateDefinition
    // accepts them.
    EXPECT_EQ(first->SetName(ATTR_TEXT("renamed")), kAccessDenied);
}

TEST_F(Catalog, AnEmptyListEndsAtOnce) {
    // One reply has no bytes at all, the other is a well-formed bag with zero entries. Both must
    // mean an empty list and not a malformed one.
    const std::vector<std::uint8_t> replies[] = {{}, EnumerationReply({})};
    for (const auto& reply : replies) {
        scene.device.PushSuccess(reply);
        IAttrDefinition* out = nullptr;
        EXPECT_EQ(Next(nullptr, &out), kNoMoreItems) << reply.size() << " reply bytes";
        EXPECT_EQ(out, kUntouched);
    }
    // Each null start asks the driver again, even after a start that found nothing.
    EXPECT_EQ(scene.device.calls().size(), 2u);
}

TEST_F(Catalog, APreviousDefinitionWhoseNameIsNotInTheSnapshotIsNotFound) {
    IAttrDefinition* created = nullptr;
    // A created definition belongs to this library, so it passes the check on foreign objects and
    // the lookup by name decides the result.
    ASSERT_EQ(scene.catalog->CreateDefinition(&created), kOk);
    held.push_back(created);
    ASSERT_EQ(created->SetName(ATTR_TEXT("alpha")), kOk);

    IAttrDefinition* out = nullptr;
    // With no walk started there is no snapshot to search. The catalog reports that and does not
    // start a walk on its own.
    EXPECT_EQ(Next(created, &out), kNotFound) << "before any start";
    EXPECT_EQ(out, kUntouched);

    PushList({Listed(kZeta), Listed(kMid)});
    NextOk(nullptr);
    // Now a snapshot exists but holds just zeta and mid, so the name alpha has no position from
    // which to continue.
    EXPECT_EQ(Next(created, &out), kNotFound) << "a created definition not in the list";
    EXPECT_EQ(out, kUntouched);
    // Only the start went to the driver.
    EXPECT_EQ(scene.device.calls().size(), 1u);
}

TEST_F(Catalog, ARestartTakesTheDriversCurrentListAndKeepsEarlierDefinitions) {
    PushList({Listed(kZeta), Listed(kAlpha)});
    IAttrDefinition* zeta = NextOk(nullptr);
    IAttrDefinition* alpha = NextOk(zeta);
    ASSERT_NE(alpha, nullptr);
    // This parses zeta now and leaves alpha unparsed, so the checks after the restart cover a
    // definition in each state.
    EXPECT_EQ(DescriptionOf(zeta), u"last letter");

    // The new list shares no name with the old one, so an answer taken from the old snapshot would
    // be noticed.
    PushList({Listed(kMid)});
    IAttrDefinition* mid = NextOk(nullptr);
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(NameOf(mid), u"mid");
    IAttrDefinition* out = nullptr;
    // The position is looked up in the current snapshot, and zeta is no longer there, although the
    // definition object itself is still valid.
    EXPECT_EQ(Next(zeta, &out), kNotFound);
    EXPECT_EQ(Next(mid, &out), kNoMoreItems);

    // Both earlier definitions keep what they copied, parsed or not.
    EXPECT_EQ(DescriptionOf(zeta), u"last letter");
    EXPECT_EQ(DescriptionOf(alpha), u"first letter");
    EXPECT_EQ(OwnerOf(alpha), u"someone");
    // One request for each start; neither the steps nor the late parsing of alpha went to the
    // driver.
    EXPECT_EQ(scene.device.calls().size(), 2u);
}

TEST_F(Catalog, AFailedStartKeepsTheSnapshotOfTheLastOne) {
    PushList({Listed(kZeta), Listed(kAlpha)});
    IAttrDefinition* zeta = NextOk(nullptr);
    scene.device.PushError(platform::kErrorAccessDenied);
    IAttrDefinition* out = nullptr;
    // The driver's error becomes the result of the start, and the old list must not be handed out
    // in its place.
    EXPECT_EQ(Next(nullptr, &out), kAccessDenied);
    EXPECT_EQ(out, kUntouched);
    // The walk goes on from the first list, where alpha follows zeta. The old snapshot may
    // therefore be replaced only once a request has succeeded.
    EXPECT_EQ(NameOf(NextOk(zeta)), u"alpha");
}

TEST_F(Catalog, AnEntryThatIsNotBinaryFailsAtThatEntry) {
    // The false marks alpha's value as not binary. The start still succeeds, because an entry's
    // kind is checked when the walk reaches it and not when the list arrives.
    PushList({Listed(kZeta), {u"alpha", DefinitionBag(kAlpha), false}, Listed(kMid)});
    IAttrDefinition* zeta = NextOk(nullptr);
    ASSERT_NE(zeta, nullptr);
    IAttrDefinition* out = nullptr;
    EXPECT_EQ(Next(zeta, &out), kTypeMismatch);
    EXPECT_EQ(out, kUntouched);

    // The same as the first entry.
    PushList({{u"alpha", DefinitionBag(kAlpha), false}});
    EXPECT_EQ(Next(nullptr, &out), kTypeMismatch);
    EXPECT_EQ(out, kUntouched);
}

// The entries of several replies in one: what a driver that repeats a name
// sends, which no bag built by Set can hold.
Bytes Concatenated(const std::vector<Bytes>& replies) {
    // The first 16 bytes are kept free for the header, which can be filled in only after the loop,
    // when the count and the size are known. Every reply passed in must carry a complete header of
    // its own.
    Bytes joined(16, 0);
    std::uint32_t count = 0;
    for (const Bytes& reply : replies) {
        std::uint32_t entries = 0;
        // The entry count is the second 32-bit word of a reply's header. It is copied out because
        // a byte vector gives no typed access to it.
        std::memcpy(&entries, reply.data() + 4, 4);
        count += entries;
        // Just the entries are taken over; the 16 header bytes of each reply are left behind.
        joined.insert(joined.end(), reply.begin() + 16, reply.end());
    }
    // The last word is the size of the entries without the header. Joining two replies of two
    // entries each gives a count of 4 and a size equal to the sum of both entry areas.
    const std::uint32_t header[4] = {0x6761626E, count, 0, static_cast<std::uint32_t>(joined.size() - 16)};
    std::memcpy(joined.data(), header, sizeof header);
    return joined;
}

// The walk finds its place by name, so a repeat could trap it. In zeta, alpha, zeta, mid the step
// after the second zeta would find the first one again and return alpha, and mid would not be
// reached.
TEST_F(Catalog, AListThatRepeatsANameIsRefusedSoThatEveryWalkEnds) {
    std::vector<EnumEntry> many;
    for (int i = 0; i < 30; ++i) {
        DefinitionFields f = kAlpha;
        // Gives 30 distinct names: i from 0 to 25 yields defa to defz, and 26 to 29 yield defa2 to
        // defd2. The only repeat in the long list is then the one added on purpose, many[3], which
        // is defd.
        f.name = u"def" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + (i >= 26 ? u"2" : u"");
        many.push_back(Listed(f));
    }
    // The short list has four entries with zeta twice; the long one has 32, and its repeat comes
    // last. The two lengths are meant to reach both ways of searching for a repeat.
    const struct {
        const char* what;
        Bytes reply;
    } cases[] = {
        {"a short list", Concatenated({EnumerationReply({Listed(kZeta), Listed(kAlpha)}),
                                        EnumerationReply({Listed(kZeta), Listed(kMid)})})},
        {"a list long enough for the index",
         Concatenated({EnumerationReply(many), EnumerationReply({Listed(kMid), many[3]})})},
    };
    for (const auto& c : cases) {
        // A walk started before, still holding a definition of the old list.
        PushList({Listed(kZeta), Listed(kAlpha)});
        // Leaves a valid snapshot and a definition from it in hand, so the checks below can tell
        // whether the refused reply replaced that snapshot.
        IAttrDefinition* zeta = NextOk(nullptr);
        ASSERT_NE(zeta, nullptr) << c.what;

        testing::TraceRecorder trace;
        scene.device.PushSuccess(c.reply);
        IAttrDefinition* out = nullptr;
        // The repeat is found when the list arrives, before any entry is handed out, and it is
        // reported as a malformed reply in both the result and the trace.
        EXPECT_EQ(Next(nullptr, &out), kBadFormat) << c.what;
        EXPECT_EQ(out, kUntouched);
        EXPECT_EQ(trace.Only(trace_points::TransportReplyMalformed).Dword(0),
                  static_cast<std::uint32_t>(kBadFormat))
            << c.what;
        // Nothing of the refused list is left to walk.
        EXPECT_EQ(Next(zeta, &out), kNotFound) << c.what;
        EXPECT_EQ(out, kUntouched);
    }
}

TEST_F(Catalog, TheEnumerationAppliesNoAccessRule) {
    DefinitionFields hidden = kAlpha;
    // Both restricting bits, 0x08 and 0x02, are set, and the owner "someone" is not the client
    // "app". The checked open would refuse this definition, but the enumeration hands it out.
    hidden.flags = 0x0A;
    PushList({Listed(hidden)});
    IAttrDefinition* d = NextOk(nullptr);
    ASSERT_NE(d, nullptr);
    std::uint32_t flags = 0;
    EXPECT_EQ(d->GetFlags(&flags), kOk);
    EXPECT_EQ(flags, 0x0Au);
}

// An object of another library that answers IdAttrImpl (and every other
// identifier) with itself. Kept small: a catalog that took it for one of its
// own definitions and read a field would read past its end, which the
// sanitizer reports.
class ForeignDefinition final : public IAttrDefinition {
public:
    // With false the object denies IdAttrImpl, so the two kinds of foreign object can be told
    // apart: one that claims the identifier and one that does not.
    explicit ForeignDefinition(bool answersImpl = true) : answersImpl_(answersImpl) {}
    ResultCode ATTR_CALL QueryInterface(const ObjectIdentifier* id, void** out) override {
        if (!answersImpl_ && SameIdentifier(*id, IdAttrImpl)) {
            *out = nullptr;
            return kNoInterface;
        }
        *out = this;
        // The pointer handed out carries a reference, so a caller that asks and does not release
        // leaves refs above 1.
        ++refs;
        return kComponentOk;
    }
    int64_t ATTR_CALL AddRef() override { return ++refs; }
    // Does not delete at zero. The tests own these objects, on the stack or through an explicit
    // delete, and can read the counters after the calls.
    int64_t ATTR_CALL Release() override { return --refs; }
    ResultCode ATTR_CALL GetType(int32_t*) override { return Other(); }
    ResultCode ATTR_CALL SetType(int32_t) override { return Other(); }
    ResultCode ATTR_CALL GetFlags(uint32_t*) override { return Other(); }
    ResultCode ATTR_CALL SetFlags(uint32_t) override { return Other(); }
    ResultCode ATTR_CALL GetName(IAttrString** out) override {
        ++getNameCalls;
        Text name;
        EXPECT_EQ(name.Assign(ATTR_TEXT("foreign")), kOk);
        *out = CreateAttrString(name);  // handed out also with a failure
        return getNameResult;
    }
    ResultCode ATTR_CALL SetName(const attr_char16*) override { return Other(); }
    ResultCode ATTR_CALL GetDescription(IAttrString**) override { return Other(); }
    ResultCode ATTR_CALL SetDescription(const attr_char16*) override { return Other(); }
    ResultCode ATTR_CALL GetOwner(IAttrString**) override { return Other(); }
    ResultCode ATTR_CALL SetOwner(const attr_char16*) override { return Other(); }
    ResultCode ATTR_CALL GetProvider(IAttrString**, uint32_t*) override { return Other(); }
    ResultCode ATTR_CALL SetProvider(const attr_char16*, uint32_t) override { return Other(); }
    ResultCode ATTR_CALL Commit() override { return Other(); }
    // The comma counts the call and then returns null, since Other gives a result code and not a
    // pointer.
    IModuleHost* ATTR_CALL GetHost() override { return Other(), nullptr; }
    void ATTR_CALL SetHost(IModuleHost*) override { Other(); }
    ResultCode ATTR_CALL Init(IModuleHost*, void*, void*) override { return Other(); }

    // Starts at 1 for the test's own reference, so a balanced use by the catalog brings it back to
    // 1.
    std::int32_t refs = 1;
    std::int32_t getNameCalls = 0;
    std::int32_t otherCalls = 0;
    ResultCode getNameResult = kOk;

private:
    // Counts each call to a method that the catalog has no business calling. The tests expect
    // otherCalls to stay at 0.
    ResultCode Other() { return ++otherCalls, kNotImplemented; }
    bool answersImpl_;
};

TEST_F(Catalog, APreviousDefinitionNotOfThisLibraryIsRefused) {
    PushList({Listed(kZeta), Listed(kAlpha)});
    // Starts a walk first, so a refusal below comes from the object passed in and not from a
    // missing snapshot.
    NextOk(nullptr);
    const std::int64_t catalogRefs = static_cast<AttrCatalog*>(scene.catalog)->RefCount();
    testing::TraceRecorder trace;

    struct Case {
        const char* what;
        IComponent* object;
    };
    auto* foreign = new ForeignDefinition;
    auto* silent = new ForeignDefinition(false);
    AttrValueSet* values = MakeReferenced<AttrValueSet>();
    ASSERT_NE(values, nullptr);
    // Two of these implement IAttrDefinition without being from this library; the other two are
    // this library's own objects but of another kind. Answering IdAttrImpl is thus not enough to
    // be accepted.
    const Case cases[] = {
        {"a foreign object answering IdAttrImpl", foreign},
        {"an object not answering IdAttrImpl", silent},
        {"a catalog", scene.catalog},
        {"a value set", static_cast<IAttrValueSet*>(values)},
    };
    for (const Case& c : cases) {
        const std::int32_t before = GetObjectCount();
        IAttrDefinition* out = nullptr;
        // The cast passes all four as definitions, whatever they are. The catalog may rely on
        // nothing but the identity methods until it knows that the object is one of its own.
        EXPECT_EQ(Next(reinterpret_cast<IAttrDefinition*>(c.object), &out), kInvalidArg) << c.what;
        EXPECT_EQ(out, kUntouched) << c.what;
        EXPECT_EQ(GetObjectCount(), before) << c.what;
    }
    // Any reference taken while finding out what the object is has been given back.
    EXPECT_EQ(foreign->refs, 1);
    // Not even the name was asked for: the object is refused by what it is, before its content is
    // looked at.
    EXPECT_EQ(foreign->getNameCalls + foreign->otherCalls, 0);
    EXPECT_EQ(silent->refs, 1);
    EXPECT_EQ(static_cast<AttrCatalog*>(scene.catalog)->RefCount(), catalogRefs);
    EXPECT_EQ(values->RefCount(), 1);
    // The refusal comes before the trace of a step, which would need the previous definition's
    // name.
    EXPECT_EQ(trace.Count(trace_points::CatalogEnumNext), 0u);
    EXPECT_EQ(scene.device.calls().size(), 1u);
    values->Release();
    // Release on these only counts, so the test must delete them itself.
    delete foreign;
    delete silent;
}

// --- reading one definition ------------------------------------------------

TEST_F(Catalog, OpenDefinitionSendsTheNameAndTheClientNameAndReadsTheReply) {
    scene.device.PushSuccess(DefinitionBag(kZeta));
    IAttrDefinition* d = kUntouched;
    ASSERT_EQ(scene.catalog->OpenDefinition(ATTR_TEXT("zeta"), &d), kOk);
    held.push_back(d);

    ASSERT_EQ(scene.device.calls().size(), 1u);
    const auto& call = scene.device.calls()[0];
    EXPECT_EQ(call.code, protocol::IOCTL_ATTR_GET_DEFINITION);
    // Unlike the enumeration, which sends the bare client name, this request is a bag of two named
    // texts: the definition's name first, then the client name.
    EXPECT_EQ(call.input, testing::WireRequest({testing::WireText(u"$AttrName", u"zeta"),
                                                testing::WireText(u"$ClientName", u"app")}));
    ASSERT_EQ(scene.device.opens().size(), 1u);
    EXPECT_EQ(scene.device.opens()[0].access, 1u);

    std::int32_t type = 0;
    // The 9 is a value the reply does not hold, so the later 1 proves that the getter wrote it.
    std::uint32_t flags = 0, providerFlag = 9;
    EXPECT_EQ(d->GetType(&type), kOk);
    EXPECT_EQ(d->GetFlags(&flags), kOk);
    IAttrString* provider = nullptr;
    EXPECT_EQ(d->GetProvider(&provider, &providerFlag), kOk);
    EXPECT_EQ(testing::Take(provider), u"prov");
    EXPECT_EQ(type, 2);
    EXPECT_EQ(flags, 0x04u);
    EXPECT_EQ(providerFlag, 1u);
    EXPECT_EQ(NameOf(d), u"zeta");
    EXPECT_EQ(DescriptionOf(d), u"last letter");
    EXPECT_EQ(OwnerOf(d), u"app");
    EXPECT_FALSE(testing::Concrete(d).isNew());
    // A definition read by name is as closed to its setters as one from the enumeration.
    EXPECT_EQ(d->SetType(1), kAccessDenied);
}

TEST_F(Catalog, OpenDefinitionRefusesNullArgumentsBeforeTheDevice) {
    testing::TraceRecorder trace;
    IAttrDefinition* d = kUntouched;
    EXPECT_EQ(scene.catalog->OpenDefinition(nullptr, &d), kInvalidArg);
    EXPECT_EQ(scene.catalog->OpenDefinitionWithAccessCheck(nullptr, &d), kInvalidArg);
    EXPECT_EQ(d, kUntouched);
    EXPECT_EQ(scene.catalog->OpenDefinition(ATTR_TEXT("zeta"), nullptr), kInvalidArg);
    EXPECT_EQ(scene.catalog->OpenDefinitionWithAccessCheck(ATTR_TEXT("zeta"), nullptr), kInvalidArg);
    EXPECT_EQ(scene.catalog->NextDefinition(nullptr, nullptr), kInvalidArg);
    EXPECT_EQ(scene.catalog->CreateDefinition(nullptr), kInvalidArg);
    // All six refusals were decided on the arguments alone, without opening the device.
    EXPECT_TRUE(scene.device.opens().empty());
    // A null name still shows in the entry trace; a null out leaves no trace.
    EXPECT_EQ(trace.Only(trace_points::CatalogOpen).WideText(0), U(u"NULL"));
    EXPECT_EQ(trace.Only(trace_points::CatalogOpenChecked).WideText(0), U(u"NULL"));
}

TEST_F(Catalog, AReplyThatIsNoDefinitionBagFailsTheRead) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> reply;
        ResultCode expected;
    };
    DefinitionFields typeZero = kZeta, typeFour = kZeta, typeSeven = kZeta;
    // The types 1 to 3 are used by the definitions at the top; 0 lies just below them and 4 just
    // above, so both edges of the range are covered.
    typeZero.type = 0;
    typeFour.type = 4;
    typeSeven.type = 7;
    std::vector<Case> cases = {
        {"type 0", DefinitionBag(typeZero), kFail},
        {"type 4", DefinitionBag(typeFour), kFail},
        {"type 7", DefinitionBag(typeSeven), kFail},
        {"empty reply", {}, kNotFound},
    };
    const DefinitionKey keys[] = {DefinitionKey::Type,  DefinitionKey::Flags,       DefinitionKey::ProviderFlag,
                                  DefinitionKey::Name,  DefinitionKey::Description, DefinitionKey::Owner,
                                  DefinitionKey::Provider};
    // Seven keys with two defects each give 14 cases, and with the four above 18. A definition is
    // complete only if all seven keys are present and of the right type.
    for (DefinitionKey key : keys) {
        cases.push_back({"missing key", DefinitionBag(kZeta, key), kNotFound});
        cases.push_back({"key of another type", DefinitionBag(kZeta, DefinitionKey::None, key), kTypeMismatch});
    }
    const std::int32_t before = GetObjectCount();
    for (const Case& c : cases) {
        // Both opens must fail alike. The flags of kZeta hold neither 0x08 nor 0x02, so the access
        // rules cannot be what refuses it here.
        for (bool checked : {false, true}) {
            scene.device.PushSuccess(c.reply);
            IAttrDefinition* d = kUntouched;
            const ResultCode r = checked ? scene.catalog->OpenDefinitionWithAccessCheck(ATTR_TEXT("zeta"), &d)
                                         : scene.catalog->OpenDefinition(ATTR_TEXT("zeta"), &d);
            EXPECT_EQ(r, c.expected) << c.what;
            EXPECT_EQ(d, kUntouched) << c.what;
            // A definition begun before the bad key was found must be gone again when the call
            // returns.
            EXPECT_EQ(GetObjectCount(), before) << c.what;
        }
    }
}

TEST_F(Catalog, AFailedRequestIsTheResult) {
    scene.device.PushError(platform::kErrorNotFound);
    IAttrDefinition* d = kUntouched;
    // The driver's error code is translated to the library's own result and passed on.
    EXPECT_EQ(scene.catalog->OpenDefinition(ATTR_TEXT("gone"), &d), kNotFound);
    EXPECT_EQ(d, kUntouched);
}

TEST_F(Catalog, ReadsOpenTheDeviceReadOnlyAndUseAWritableHandleUnchanged) {
    scene.device.PushSuccess(DefinitionBag(kZeta));
    IAttrDefinition* d = nullptr;
    ASSERT_EQ(scene.catalog->OpenDefinition(ATTR_TEXT("zeta"), &d), kOk);
    held.push_back(d);
    ASSERT_EQ(scene.device.opens().size(), 1u);
    EXPECT_EQ(scene.device.opens()[0].access, 1u);

    // Writing needs more than the read-only handle, so the client opens the device a second time.
    // Commit works here although the setters of a read definition are refused.
    ASSERT_EQ(d->Commit(), kOk);  // reopens read-write
    ASSERT_EQ(scene.device.opens().size(), 2u);
    EXPECT_EQ(scene.device.opens()[1].access, 3u);

    scene.device.PushSuccess(DefinitionBag(kAlpha));
    IAttrDefinition* again = nullptr;
    ASSERT_EQ(scene.catalog->OpenDefinitionWithAccessCheck(ATTR_TEXT("alpha"), &again), kOk);
    held.push_back(again);
    PushList({Listed(kMid)});
    NextOk(nullptr);
    // The read-write handle serves reads too, so neither the checked open nor the enumeration
    // opens the device again.
    EXPECT_EQ(scene.device.opens().size(), 2u);
    ASSERT_EQ(scene.device.calls().size(), 4u);
    // The calls in order are the first read, the commit, the checked read and the enumeration, so
    // indexes 2 and 3 are the reads made after the commit.
    EXPECT_EQ(scene.device.calls()[2].access, 3u);
    EXPECT_EQ(scene.device.calls()[3].access, 3u);
    EXPECT_EQ(scene.device.calls()[2].handle, scene.device.calls()[1].handle);
}

TEST(CatalogAccess, TheFlagsAndTheOwnerDecideTheCheckedOpen) {
    // Two bits decide. 0x08 refuses outright; 0x02 lets through only an owner exactly equal to the
    // client name, here "app". For example, 0xFFFFFFF5 has every bit set except those two and is
    // returned even with an empty owner.
    struct Case {
        std::uint32_t flags;
        std::u16string owner;
        bool returned;
    } cases[] = {
        {0x0A, u"app", false},       // 0x08 refuses whatever the owner
        {0x08, u"app", false},
        {0x02, u"app", true},        // the owner is the client name
        {0x02, u"App", false},       // letter case counts
        {0x02, u"appx", false},      // one unit longer
        {0x02, u"ap", false},        // one unit shorter
        {0x02, u"", false},
        {0x00, u"someone", true},
        {0x15, u"someone", true},    // no other bit plays a part
        {0xFFFFFFF5, u"", true},
        {0xFFFFFFFF, u"app", false},
    };
    for (const Case& c : cases) {
        // Each case gets a new scene and recorder, so a refusal traced in one case is not counted
        // in the next.
        CatalogScene scene;
        testing::TraceRecorder trace;
        DefinitionFields f = kZeta;
        f.flags = c.flags;
        f.owner = c.owner;
        const std::int32_t before = GetObjectCount();
        const std::string what = "flags " + std::to_string(c.flags) + " owner of " +
                                 std::to_string(c.owner.size()) + " units";

        scene.device.PushSuccess(DefinitionBag(f));
        IAttrDefinition* d = kUntouched;
        EXPECT_EQ(scene.catalog->OpenDefinitionWithAccessCheck(ATTR_TEXT("zeta"), &d),
                  c.returned ? kOk : kAccessDenied)
            << what;
        if (c.returned) {
            EXPECT_EQ(OwnerOf(d), c.owner) << what;
            d->Release();
            EXPECT_EQ(trace.Count(trace_points::CatalogAccessRefused), 0u) << what;
        } else {
            EXPECT_EQ(d, kUntouched) << what;
            // The definition has to be built before its flags and owner can be judged, so a
            // refusal must also release it.
            EXPECT_EQ(GetObjectCount(), before) << what;
            EXPECT_EQ(trace.Only(trace_points::CatalogAccessRefused).WideText(0), U(u"zeta")) << what;
        }
        // The plain open returns it whatever its flags say.
        scene.device.PushSuccess(DefinitionBag(f));
        d = kUntouched;
        // The same bag is queued again for this open. It shows that the refusal above came from
        // the checked call and not from the reply.
        EXPECT_EQ(scene.catalog->OpenDefinition(ATTR_TEXT("zeta"), &d), kOk) << what;
        if (d != kUntouched) d->Release();
    }
}

// --- the reserved operation ------------------------------------------------

TEST_F(Catalog, TheReservedOperationOnlyReadsTheName) {
    testing::TraceRecorder trace;
    IAttrDefinition* own = scene.Create({1, 0, 0, u"alpha", u"d", u"o", u""});
    held.push_back(own);
    ForeignDefinition foreign;
    ForeignDefinition failing;
    // This object hands out a string together with a failure, a mix that a caller checking only
    // the result would leak.
    failing.getNameResult = kOutOfMemory;

    EXPECT_EQ(scene.catalog->ReservedDefinitionOperation(nullptr), kInvalidArg);
    EXPECT_EQ(scene.catalog->ReservedDefinitionOperation(own), kNotImplemented);
    // Here a foreign definition is accepted, unlike in NextDefinition, because only its public
    // GetName is used.
    EXPECT_EQ(scene.catalog->ReservedDefinitionOperation(&foreign), kNotImplemented);
    const std::int32_t before = GetObjectCount();
    EXPECT_EQ(scene.catalog->ReservedDefinitionOperation(&failing), kOutOfMemory);
    EXPECT_EQ(GetObjectCount(), before);  // the string that came with the failure was released

    EXPECT_EQ(foreign.getNameCalls, 1);
    EXPECT_EQ(foreign.otherCalls + failing.otherCalls, 0);
    EXPECT_EQ(foreign.refs, 1);
    EXPECT_EQ(NameOf(own), u"alpha");
    EXPECT_EQ(DescriptionOf(own), u"d");
    EXPECT_TRUE(testing::Concrete(own).isNew());
    EXPECT_TRUE(scene.device.opens().empty());
    const auto events = trace.Find(trace_points::CatalogReservedOperation);
    // The calls with null and with the failing object leave no event: the trace carries the name,
    // so it is written only after the name was read.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].WideText(0), U(u"alpha"));
    EXPECT_EQ(events[1].WideText(0), U(u"foreign"));
}

// --- traces ----------------------------------------------------------------

TEST_F(Catalog, TracesEachOperation) {
    testing::TraceRecorder trace;
    IAttrCatalog* other = nullptr;
    ASSERT_EQ(scene.client->OpenCatalog(ATTR_TEXT("tracer"), &other), kOk);
    other->Release();
    EXPECT_EQ(trace.Only(trace_points::ClientOpenCatalog).WideText(0), U(u"tracer"));

    IAttrDefinition* created = nullptr;
    ASSERT_EQ(scene.catalog->CreateDefinition(&created), kOk);
    held.push_back(created);
    EXPECT_EQ(trace.Count(trace_points::CatalogCreateDefinition), 1u);

    // One reply for each of the two opens that follow.
    scene.device.PushSuccess(DefinitionBag(kZeta));
    scene.device.PushSuccess(DefinitionBag(kZeta));
    IAttrDefinition* d = nullptr;
    scene.catalog->OpenDefinition(ATTR_TEXT("zeta"), &d);
    held.push_back(d);
    // The name asked for differs from the one in the reply, so the trace is seen to show the
    // request and not the answer.
    scene.catalog->OpenDefinitionWithAccessCheck(ATTR_TEXT("zet"), &d);
    held.push_back(d);
    EXPECT_EQ(trace.Only(trace_points::CatalogOpen).WideText(0), U(u"zeta"));
    EXPECT_EQ(trace.Only(trace_points::CatalogOpenChecked).WideText(0), U(u"zet"));
    // Only one open is traced for both reads, as the second uses the handle that the first left
    // open.
    EXPECT_EQ(trace.Only(trace_points::ClientOpenDevice).NarrowText(0), "read-only");

    PushList({Listed(kZeta), Listed(kAlpha)});
    IAttrDefinition* zeta = NextOk(nullptr);
    NextOk(zeta);
    EXPECT_EQ(trace.Count(trace_points::CatalogEnumStart), 1u);
    // The start has its own event, so two calls leave one step event. It carries the name of the
    // previous definition, zeta, and not that of alpha, which the step returns.
    const auto next = trace.Only(trace_points::CatalogEnumNext);
    EXPECT_EQ(next.CountedText(0), U(u"zeta"));
    // The counted length is in bytes: four units of two bytes make 8.
    EXPECT_EQ(next.CountedLength(0), 8u);
    EXPECT_EQ(trace.Count(trace_points::CatalogAccessRefused), 0u);
    EXPECT_EQ(trace.Count(trace_points::CatalogReservedOperation), 0u);
}

TEST_F(Catalog, TracesNothingWhenTracingIsOff) {
    // At this level the recorder must see none of the events that the test before it expects from
    // creating and enumerating.
    testing::TraceRecorder trace(kLevelWarning);
    IAttrDefinition* d = nullptr;
    scene.catalog->CreateDefinition(&d);
    held.push_back(d);
    PushList({Listed(kZeta), Listed(kAlpha)});
    // The inner call starts the walk and the outer one takes a step, so both kinds of enumeration
    // event have their chance to appear.
    NextOk(NextOk(nullptr));
    EXPECT_TRUE(trace.events().empty());
}

// --- running out of memory -------------------------------------------------

// What each walked operation must report.
void ExpectOutcome(testing::FaultAllocator& allocator, ResultCode r, IAttrDefinition* out) {
    if (allocator.failures() > 0) {
        EXPECT_EQ(r, kOutOfMemory);
        EXPECT_EQ(out, kUntouched);
    } else {
        EXPECT_EQ(r, kOk);
        EXPECT_NE(out, kUntouched);
    }
    if (out != kUntouched && out != nullptr) out->Release();
}

TEST(CatalogMemory, EveryAllocationOfOpenCatalogFailedInTurn) {
    // Once fails a single allocation and lets later ones through, which catches a failure that is
    // overlooked. FromThenOn fails all the rest too, so the way out of the call cannot depend on
    // getting memory.
    for (auto mode : {testing::FaultAllocator::Mode::Once, testing::FaultAllocator::Mode::FromThenOn}) {
        const auto points = testing::WalkOperationFailures(
            [](testing::FaultAllocator& allocator, const testing::Arm& arm) {
                testing::FakeDevice device;
                AttrClient* client = MakeReferenced<AttrClient>();
                // Faults count only from here, so the device and client set up above are not among
                // the failed allocations.
                arm();
                auto* untouched = reinterpret_cast<IAttrCatalog*>(std::uintptr_t{0x5A5A});
                IAttrCatalog* catalog = untouched;
                const ResultCode r = client->OpenCatalog(ATTR_TEXT("app"), &catalog);
                if (allocator.failures() > 0) {
                    EXPECT_EQ(r, kOutOfMemory);
                    EXPECT_EQ(catalog, untouched);
                } else {
                    ASSERT_EQ(r, kOk);
                    catalog->Release();
                }
                // Holds on both paths: a failed open must give back any reference it took, and a
                // successful one gives it back when the catalog is released.
                EXPECT_EQ(client->RefCount(), 1);
                client->Release();
            },
            mode);
        EXPECT_EQ(points, 2u);  // the catalog and its copy of the client name
    }
}

TEST(CatalogMemory, EveryAllocationOfAnEnumerationFailedInTurn) {
    for (auto mode : {testing::FaultAllocator::Mode::Once, testing::FaultAllocator::Mode::FromThenOn}) {
        // The start: the snapshot's entries, then the first definition.
        const auto start = testing::WalkOperationFailures(
            [](testing::FaultAllocator& allocator, const testing::Arm& arm) {
                CatalogScene scene;
                scene.device.PushSuccess(EnumerationReply({Listed(kZeta), Listed(kAlpha)}));
                arm();
                IAttrDefinition* d = kUntouched;
                const ResultCode r = scene.catalog->NextDefinition(nullptr, &d);
                ExpectOutcome(allocator, r, d);
            },
            mode);
        // Two entries with one value each make 4, and the first definition adds 3, for 7 in all.
        EXPECT_EQ(start, 7u);  // two entries with their values; the definition, its name, its stored form
        // A step: the next definition only.
        const auto step = testing::WalkOperationFailures(
            [](testing::FaultAllocator& allocator, const testing::Arm& arm) {
                CatalogScene scene;
                scene.device.PushSuccess(EnumerationReply({Listed(kZeta), Listed(kAlpha)}));
                IAttrDefinition* zeta = nullptr;
                // The start runs before arm, so its seven allocations are left out and only the
                // step's own are counted.
                ASSERT_EQ(scene.catalog->NextDefinition(nullptr, &zeta), kOk);
                arm();
                IAttrDefinition* d = kUntouched;
                const ResultCode r = scene.catalog->NextDefinition(zeta, &d);
                ExpectOutcome(allocator, r, d);
                zeta->Release();
            },
            mode);
        // The step needs the same three as the first definition did. More would mean that the
        // snapshot was copied or fetched again.
        EXPECT_EQ(step, 3u);  // the definition, its name, its stored form
    }
}

TEST(CatalogMemory, EveryAllocationOfOpenDefinitionFailedInTurn) {
    for (bool checked : {false, true}) {
        // The expected total is 20: 4 for the request, 7 and 4 for the reply, then 5 for the
        // definition and its texts. It is the same for both opens, so the access check must work
        // without allocating.
        const auto points = testing::WalkOperationFailures([&](testing::FaultAllocator& allocator,
                                                              const testing::Arm& arm) {
            CatalogScene scene;
            scene.device.PushSuccess(DefinitionBag(kZeta));
            arm();
            IAttrDefinition* d = kUntouched;
            const ResultCode r = checked ? scene.catalog->OpenDefinitionWithAccessCheck(ATTR_TEXT("zeta"), &d)
                                         : scene.catalog->OpenDefinition(ATTR_TEXT("zeta"), &d);
            ExpectOutcome(allocator, r, d);
        });
        // The request's two entries and values, the reply's seven entries and
        // four non-empty values, the definition and its four texts.
        EXPECT_EQ(points, 20u);
    }
}

TEST(CatalogMemory, EveryAllocationOfCreateDefinitionFailedInTurn) {
    const auto points = testing::WalkOperationFailures([](testing::FaultAllocator& allocator,
                                                          const testing::Arm& arm) {
        CatalogScene scene;
        arm();
        IAttrDefinition* d = kUntouched;
        const ResultCode r = scene.catalog->CreateDefinition(&d);
        ExpectOutcome(allocator, r, d);
    });
    // Only the definition object itself; its texts start out empty and take no memory until they
    // are set.
    EXPECT_EQ(points, 1u);
}

}  // namespace
}  // namespace attrclient
