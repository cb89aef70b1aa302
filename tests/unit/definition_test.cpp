// The definition: its properties and the rules under which they change, the
// lazy parse of an enumerated definition, and the store request.
#include "definition_test_support.h"
#include "clientdll/component/identifiers.h"
#include "support/trace_recorder.h"

#include <gtest/gtest.h>

namespace attrclient {
namespace {

using testing::CatalogScene;
using testing::DefinitionBag;
using testing::DefinitionFields;
using testing::DefinitionKey;
using testing::DescriptionOf;
using testing::EnumerationReply;
using testing::NameOf;
using testing::OwnerOf;
using testing::ProviderOf;
using testing::U;
using testing::WireDword;
using testing::WireRequest;
using testing::WireText;

// Exercises definitions of three origins: new ones filled by setters, stored ones read through
// OpenDefinition, and enumerated ones that keep their raw bytes until an operation parses them.
// Tests queue the device's replies or failures first, then make the call that uses them up, and
// afterwards look at the results, the requests the device received and the traces. The origin
// decides what may change, since name, type and flag one are open to change until a first
// successful commit. The memory tests at the end repeat operations with failing allocations. The
// constant here is the stored definition that most cases start from or alter in one field.
const DefinitionFields kStored{2, 0x00, 0, u"stored", u"a description", u"app", u"prov"};

// Definitions hold their catalog, so TearDown releases them while the scene still exists. The
// scene itself goes later, with the fixture's members.
class Definition : public ::testing::Test {
protected:
    void TearDown() override {
        for (IAttrDefinition* d : held)
            if (d != nullptr) d->Release();
    }
    // Takes over the caller's reference, so a kept definition must not be released by the test as
    // well. Null may be kept and is skipped in TearDown.
    IAttrDefinition* Keep(IAttrDefinition* d) {
        held.push_back(d);
        return d;
    }
    IAttrDefinition* Created() {
        IAttrDefinition* d = nullptr;
        EXPECT_EQ(scene.catalog->CreateDefinition(&d), kOk);
        return Keep(d);
    }
    // The reply has to be queued before the open, which reads it at once. It also means the device
    // log starts with one request that the test itself did not send.
    IAttrDefinition* Opened(const DefinitionFields& f) {
        scene.device.PushSuccess(DefinitionBag(f));
        IAttrDefinition* d = nullptr;
        EXPECT_EQ(scene.catalog->OpenDefinition(U(f.name).c_str(), &d), kOk);
        return Keep(d);
    }
    // A definition made from a snapshot entry holding `form`, not yet parsed.
    IAttrDefinition* Enumerated(std::u16string entryName, const testing::Bytes& form) {
        // The entry's name and the name inside the form are given separately. Tests choose
        // different ones to see whether the form has been parsed yet.
        scene.device.PushSuccess(EnumerationReply({{std::move(entryName), form}}));
        IAttrDefinition* d = nullptr;
        EXPECT_EQ(scene.catalog->NextDefinition(nullptr, &d), kOk);
        return Keep(d);
    }
    std::uint32_t FlagsOf(IAttrDefinition* d) {
        // A start value that no test uses as flags, so a getter that succeeds without writing is
        // noticed.
        std::uint32_t flags = 0xDEAD;
        EXPECT_EQ(d->GetFlags(&flags), kOk);
        return flags;
    }
    std::int32_t TypeOf(IAttrDefinition* d) {
        std::int32_t type = -99;
        EXPECT_EQ(d->GetType(&type), kOk);
        return type;
    }
    std::uint32_t ProviderFlagOf(IAttrDefinition* d) {
        // The string has to be asked for even though the flag is all that is wanted, because a
        // null string pointer makes the call fail.
        IAttrString* s = nullptr;
        std::uint32_t flag = 0xDEAD;
        EXPECT_EQ(d->GetProvider(&s, &flag), kOk);
        testing::Take(s);
        return flag;
    }

    CatalogScene scene;
    std::vector<IAttrDefinition*> held;
};

// --- a new definition ------------------------------------------------------

TEST_F(Definition, ANewDefinitionStartsEmptyAndAnswersItsIdentifiers) {
    IAttrDefinition* d = Created();
    EXPECT_EQ(TypeOf(d), 1);
    EXPECT_EQ(FlagsOf(d), 0u);
    EXPECT_EQ(ProviderFlagOf(d), 0u);
    EXPECT_EQ(NameOf(d), u"");
    EXPECT_EQ(DescriptionOf(d), u"");
    EXPECT_EQ(OwnerOf(d), u"");
    EXPECT_EQ(ProviderOf(d), u"");
    EXPECT_TRUE(testing::Concrete(d).isNew());
    EXPECT_EQ(d->GetHost(), nullptr);

    testing::ExpectInterfaces(d, {&IdComponent, &IdAttrDefinition, &IdAttrImpl}, &IdAttrCatalog);
    // It holds its catalog.
    EXPECT_EQ(static_cast<AttrCatalog*>(scene.catalog)->RefCount(), 2);
}

TEST_F(Definition, SetNameTakesOneToTwelveUnitsNotBeginningWithDollarWhileNew) {
    // Twelve units pass and thirteen fail, and a dollar sign is refused just in first place, so
    // "a$" is fine. On a stored definition the order of the checks shows: null is invalid even
    // there, but an empty text is already denied before its length matters.
    struct Case {
        bool fresh;
        const char16_t* text;  // null: a null pointer
        ResultCode expected;
    } cases[] = {
        {true, u"abcdefghijkl", kOk},
        {true, u"a$", kOk},
        {true, u"abcdefghijklm", kInvalidArg},
        {true, u"", kInvalidArg},
        {true, u"$Reserved", kInvalidArg},
        {true, nullptr, kInvalidArg},
        {false, u"valid", kAccessDenied},
        {false, u"", kAccessDenied},
        {false, nullptr, kInvalidArg},
    };
    for (const Case& c : cases) {
        // A recorder for each case, so the count starts from zero again.
        testing::TraceRecorder trace;
        IAttrDefinition* d = c.fresh ? Created() : Opened(kStored);
        // Read before the call, to show that a refused name leaves the old one in place.
        const std::u16string before = NameOf(d);
        const testing::UnitString text = c.text != nullptr ? U(c.text) : testing::UnitString();
        const std::u16string what = c.text != nullptr ? c.text : u"null";
        EXPECT_EQ(d->SetName(c.text != nullptr ? text.c_str() : nullptr), c.expected)
            << std::string(what.begin(), what.end());
        EXPECT_EQ(NameOf(d), c.expected == kOk ? std::u16string(c.text) : before);
        // Only a refused text is traced, with the text.
        const bool traced = c.fresh && c.text != nullptr && c.expected == kInvalidArg;
        // Null and denied calls leave no trace, although they fail too.
        ASSERT_EQ(trace.Count(trace_points::DefinitionNameRefused), traced ? 1u : 0u);
        // An empty text travels as "<NULL>".
        if (traced) {
            EXPECT_EQ(trace.Only(trace_points::DefinitionNameRefused).WideText(0), text.empty() ? U(u"<NULL>") : text);
        }
    }
}

TEST_F(Definition, SetTypeTakesAnyValueWhileNewOnly) {
    IAttrDefinition* d = Created();
    for (std::int32_t type : {0, 7, -1, 3}) {
        // The setter does not apply the range that a parse does: 0 is taken here, while a stored
        // form with type 0 fails to parse.
        EXPECT_EQ(d->SetType(type), kOk);
        EXPECT_EQ(TypeOf(d), type);
    }
    IAttrDefinition* stored = Opened(kStored);
    EXPECT_EQ(stored->SetType(1), kAccessDenied);
    EXPECT_EQ(TypeOf(stored), 2);
}

TEST_F(Definition, SetFlagsKeepsFlagOneFixedOnceStored) {
    // Two rules meet here. A value with bits above 0x1F is invalid for new and stored definitions
    // alike, and a stored one must also keep the lowest bit as it is. So from 0x01 the value 0x03
    // passes and 0x00 is denied, while a new definition may set that bit freely.
    struct Case {
        bool fresh;
        std::uint32_t driverFlags;  // of a stored definition
        std::uint32_t value;
        ResultCode expected;
    } cases[] = {
        {true, 0, 0x1F, kOk},
        {true, 0, 0x01, kOk},
        {true, 0, 0x20, kInvalidArg},
        {true, 0, 0x40, kInvalidArg},
        {true, 0, 0x80000000, kInvalidArg},
        {false, 0x00, 0x02, kOk},
        {false, 0x00, 0x1E, kOk},
        {false, 0x00, 0x01, kAccessDenied},
        {false, 0x01, 0x03, kOk},
        {false, 0x01, 0x00, kAccessDenied},
        {false, 0x21, 0x01, kOk},  // bits above 0x1F from the driver are kept, not tested
        {false, 0x21, 0x21, kInvalidArg},
    };
    for (const Case& c : cases) {
        testing::TraceRecorder trace;
        DefinitionFields f = kStored;
        f.flags = c.driverFlags;
        IAttrDefinition* d = c.fresh ? Created() : Opened(f);
        const std::uint32_t before = FlagsOf(d);
        const std::string what = "flags " + std::to_string(c.driverFlags) + " to " + std::to_string(c.value);
        EXPECT_EQ(d->SetFlags(c.value), c.expected) << what;
        // The new value replaces the old one whole. Going from 0x21 to 0x01 succeeds because the
        // lowest bit is equal, and the driver's 0x20 is gone afterwards.
        EXPECT_EQ(FlagsOf(d), c.expected == kOk ? c.value : before) << what;
        if (c.expected == kAccessDenied) {
            // The trace carries the definition's name, not the flags. A value that is out of range
            // is refused without a trace.
            EXPECT_EQ(trace.Only(trace_points::DefinitionFlagRefused).WideText(0), U(u"stored")) << what;
        } else {
            EXPECT_EQ(trace.Count(trace_points::DefinitionFlagRefused), 0u) << what;
        }
    }
}

TEST_F(Definition, ASuccessfulCommitFixesTypeNameAndFlagOne) {
    const DefinitionFields f{1, 0x00, 0, u"fresh", u"", u"app", u""};
    IAttrDefinition* committed = scene.Create(f);
    Keep(committed);
    ASSERT_EQ(committed->Commit(), kOk);
    // From here on the definition follows the rules of one read from the device, although it is
    // the same object.
    EXPECT_FALSE(testing::Concrete(committed).isNew());
    EXPECT_EQ(committed->SetName(ATTR_TEXT("other")), kAccessDenied);
    EXPECT_EQ(committed->SetType(2), kAccessDenied);
    EXPECT_EQ(committed->SetFlags(0x01), kAccessDenied);
    // The flags were 0x00, so 0x02 leaves the lowest bit clear and passes where 0x01 was denied.
    EXPECT_EQ(committed->SetFlags(0x02), kOk);
    EXPECT_EQ(committed->SetDescription(ATTR_TEXT("still free")), kOk);

    // A commit that fails, at the store or at the reopening, leaves it new.
    IAttrDefinition* refused = Keep(scene.Create(f));
    // PushError answers the next request to the device with an error. The opening of the device is
    // not affected, that is what FailNextOpen is for.
    scene.device.PushError(platform::kErrorAccessDenied);
    EXPECT_EQ(refused->Commit(), kAccessDenied);
    EXPECT_TRUE(testing::Concrete(refused).isNew());
    // Name, type and flag one are tried again because all three depend on the definition still
    // being new.
    EXPECT_EQ(refused->SetName(ATTR_TEXT("other")), kOk);
    EXPECT_EQ(refused->SetType(2), kOk);
    EXPECT_EQ(refused->SetFlags(0x01), kOk);
}

TEST_F(Definition, SetProviderRefusesABackslashAndFlagsOtherThanZeroAndOne) {
    struct Case {
        const char16_t* text;
        std::uint32_t flag;
        // A backslash is traced wherever it stands in the text, a bad flag is refused silently. No
        // case combines the two, so their order is not fixed here.
        bool tracedRefusal;
    } refusals[] = {
        {u"\\lead", 0, true}, {u"mid\\dle", 1, true}, {u"trail\\", 0, true}, {u"\\", 1, true},
        {u"fine", 2, false},  {u"fine", 0xFFFFFFFF, false},
    };
    IAttrDefinition* d = Opened(kStored);
    for (const Case& c : refusals) {
        testing::TraceRecorder trace;
        EXPECT_EQ(d->SetProvider(U(c.text).c_str(), c.flag), kInvalidArg);
        // Text and flag change together or not at all, so a refusal must leave both.
        EXPECT_EQ(ProviderOf(d), u"prov");
        EXPECT_EQ(ProviderFlagOf(d), 0u);
        if (c.tracedRefusal) {
            EXPECT_EQ(trace.Only(trace_points::DefinitionProviderRefused).WideText(0), U(c.text));
        } else {
            EXPECT_EQ(trace.Count(trace_points::DefinitionProviderRefused), 0u);
        }
    }
    EXPECT_EQ(d->SetProvider(nullptr, 0), kInvalidArg);
    EXPECT_EQ(d->SetProvider(ATTR_TEXT("forward/slash"), 1), kOk);
    EXPECT_EQ(ProviderOf(d), u"forward/slash");
    EXPECT_EQ(ProviderFlagOf(d), 1u);
}

TEST_F(Definition, GetProviderWritesTheFlagBeforeRefusingANullStringOut) {
    DefinitionFields f = kStored;
    f.providerFlag = 7;  // any value from the driver
    IAttrDefinition* d = Opened(f);
    std::uint32_t flag = 0;
    EXPECT_EQ(d->GetProvider(nullptr, &flag), kInvalidArg);
    // The flag was written although the call failed, so a filled flag is no sign of success. The 7
    // also shows that the limit to 0 and 1 holds for the setter and not for values that are read.
    EXPECT_EQ(flag, 7u);
    IAttrString* s = nullptr;
    EXPECT_EQ(d->GetProvider(&s, nullptr), kInvalidArg);
    // With the flag pointer missing no string is handed out, so the caller has nothing to release.
    EXPECT_EQ(s, nullptr);
}

TEST_F(Definition, NullPointersAreRefused) {
    IAttrDefinition* d = Opened(kStored);
    EXPECT_EQ(d->SetDescription(nullptr), kInvalidArg);
    EXPECT_EQ(d->SetOwner(nullptr), kInvalidArg);
    EXPECT_EQ(d->GetName(nullptr), kInvalidArg);
    EXPECT_EQ(d->GetDescription(nullptr), kInvalidArg);
    EXPECT_EQ(d->GetOwner(nullptr), kInvalidArg);
    EXPECT_EQ(d->GetType(nullptr), kInvalidArg);
    EXPECT_EQ(d->GetFlags(nullptr), kInvalidArg);
    // The refused setters did not empty the texts: null is an error and not a way to clear a
    // value. An empty string does that.
    EXPECT_EQ(DescriptionOf(d), u"a description");
    EXPECT_EQ(OwnerOf(d), u"app");
}

TEST_F(Definition, TextsAreTakenUpToTheirTerminatorAndCopied) {
    IAttrDefinition* d = Created();
    // The zero in the middle ends the text, so "cd" must not turn up in any property.
    platform::char16 text[] = {'a', 'b', 0, 'c', 'd', 0};
    EXPECT_EQ(d->SetName(text), kOk);
    EXPECT_EQ(d->SetDescription(text), kOk);
    EXPECT_EQ(d->SetOwner(text), kOk);
    EXPECT_EQ(d->SetProvider(text, 0), kOk);
    text[0] = 'z';  // the definition holds its own copies
    EXPECT_EQ(NameOf(d), u"ab");
    EXPECT_EQ(DescriptionOf(d), u"ab");
    EXPECT_EQ(OwnerOf(d), u"ab");
    EXPECT_EQ(ProviderOf(d), u"ab");
    // Descriptions, owners and providers may be emptied again.
    EXPECT_EQ(d->SetDescription(ATTR_TEXT("")), kOk);
    EXPECT_EQ(DescriptionOf(d), u"");
}

// --- Commit ----------------------------------------------------------------

TEST_F(Definition, CommitSendsEveryPropertyThenTheClientNameThroughAWritableHandle) {
    testing::TraceRecorder trace;
    // The fields are type, flags, provider flag, name, description, owner and provider. All the
    // numbers differ, so a mix-up in the request would show.
    IAttrDefinition* d = Keep(scene.Create({7, 0x15, 1, u"zeta", u"", u"owner", u""}));
    ASSERT_EQ(d->Commit(), kOk);

    ASSERT_EQ(scene.device.opens().size(), 1u);
    // The first open already asks for write access, because nothing before the commit needed the
    // device.
    EXPECT_EQ(scene.device.opens()[0].access, 3u);
    ASSERT_EQ(scene.device.calls().size(), 1u);
    const auto& call = scene.device.calls()[0];
    EXPECT_EQ(call.code, protocol::IOCTL_ATTR_STORE_DEFINITION);
    // The store request expects no answer beyond its result, so no output buffer is offered.
    EXPECT_TRUE(call.outputWasNull);
    EXPECT_EQ(call.offered, 0u);
    // Empty texts travel as zero-length strings.
    EXPECT_EQ(call.input, WireRequest({WireDword(u"$AttrType", 7), WireDword(u"$AttrFlags", 0x15),
                                       WireDword(u"$AttrPrvFlag", 1), WireText(u"$AttrName", u"zeta"),
                                       WireText(u"$AttrDesc", u""), WireText(u"$AttrOwner", u"owner"),
                                       WireText(u"$AttrProvidr", u""), WireText(u"$ClientName", u"app")}));
    EXPECT_EQ(trace.Only(trace_points::DefinitionCommit).WideText(0), U(u"zeta"));
    EXPECT_EQ(trace.Only(trace_points::ClientOpenDevice).NarrowText(0), "writable");
}

TEST_F(Definition, CommitOfAStoredDefinitionSendsItsChangesAndAllElse) {
    DefinitionFields f = kStored;
    f.flags = 0x01;
    IAttrDefinition* d = Opened(f);
    ASSERT_EQ(d->SetDescription(ATTR_TEXT("changed")), kOk);
    // 0x0B includes the lowest bit that the stored flags had, so the change is allowed.
    ASSERT_EQ(d->SetFlags(0x0B), kOk);
    ASSERT_EQ(d->Commit(), kOk);
    // A commit does not look for changes first: without any, the complete request is sent again.
    ASSERT_EQ(d->Commit(), kOk);  // and again, the same
    ASSERT_EQ(scene.device.calls().size(), 3u);
    const auto expected =
        WireRequest({WireDword(u"$AttrType", 2), WireDword(u"$AttrFlags", 0x0B), WireDword(u"$AttrPrvFlag", 0),
                     WireText(u"$AttrName", u"stored"), WireText(u"$AttrDesc", u"changed"),
                     WireText(u"$AttrOwner", u"app"), WireText(u"$AttrProvidr", u"prov"),
                     WireText(u"$ClientName", u"app")});
    // Request 0 was the read made by OpenDefinition, so the commits are 1 and 2.
    EXPECT_EQ(scene.device.calls()[1].input, expected);
    EXPECT_EQ(scene.device.calls()[2].input, expected);
    // Read-only for the read, reopened read-write once for the stores.
    ASSERT_EQ(scene.device.opens().size(), 2u);
    EXPECT_EQ(scene.device.opens()[1].access, 3u);
}

TEST_F(Definition, CommitRefusesAnEmptyNameOrOwnerBeforeTheDevice) {
    // The second case lacks both name and owner and must report the name, which fixes the order of
    // the two checks.
    struct Case {
        DefinitionFields fields;
        bool noName;
    } cases[] = {
        {{1, 0, 0, u"", u"d", u"app", u"p"}, true},
        {{1, 0, 0, u"", u"d", u"", u"p"}, true},
        {{1, 0, 0, u"named", u"d", u"", u"p"}, false},
    };
    for (const Case& c : cases) {
        IAttrDefinition* d = Keep(scene.Create(c.fields));
        // Started after the definition was made, so the commit's events are the only ones
        // recorded.
        testing::TraceRecorder trace;
        EXPECT_EQ(d->Commit(), kFail);
        EXPECT_TRUE(testing::Concrete(d).isNew());
        const auto events = trace.events();
        // The commit is traced before its checks, then the reason follows. A third event would
        // mean that it went on to the device.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(events[0].Is(trace_points::DefinitionCommit));
        if (c.noName) {
            EXPECT_EQ(events[0].WideText(0), U(u"<NULL>"));
            EXPECT_TRUE(events[1].Is(trace_points::DefinitionCommitNoName));
        } else {
            EXPECT_TRUE(events[1].Is(trace_points::DefinitionCommitNoOwner));
            EXPECT_EQ(events[1].WideText(0), U(u"named"));
        }
    }
    // Holds for all three cases together, since they share the scene.
    EXPECT_TRUE(scene.device.opens().empty());
    EXPECT_TRUE(scene.device.calls().empty());
}

TEST_F(Definition, CommitReportsTheDeviceAndTheStore) {
    IAttrDefinition* d = Keep(scene.Create({1, 0, 0, u"n", u"", u"o", u""}));
    // Three commits of one definition get one step further each time: the open fails, then the
    // store is refused, then it works. A failure leaves nothing behind that would stop the next
    // attempt.
    scene.device.FailNextOpen(platform::kErrorFileNotFound);
    EXPECT_EQ(d->Commit(), kNoDevice);
    EXPECT_TRUE(scene.device.calls().empty());
    scene.device.PushError(platform::kErrorInvalidParameter);
    // The parameter error is 87, which is 0x57, hence 0x80070057.
    EXPECT_EQ(d->Commit(), static_cast<ResultCode>(0x80070057));
    // Still new after both failures, so its name and type could be corrected before the next try.
    EXPECT_TRUE(testing::Concrete(d).isNew());
    EXPECT_EQ(d->Commit(), kOk);
    EXPECT_FALSE(testing::Concrete(d).isNew());
}

TEST_F(Definition, ATextTooLongForABagValueFailsTheCommitInTheBag) {
    IAttrDefinition* d = Keep(scene.Create({1, 0, 0, u"n", u"", u"o", u""}));
    const testing::UnitString longest(32767, u'x');  // 65,534 bytes: the largest that fits
    // One unit more gives 65,536 bytes, two over the limit.
    const testing::UnitString tooLong(32768, u'x');
    // The setter takes a text of this length. The limit is met when the commit builds its request.
    ASSERT_EQ(d->SetDescription(tooLong.c_str()), kOk);
    // This result therefore also stands for a value that is too long, not just for a failed
    // allocation.
    EXPECT_EQ(d->Commit(), kOutOfMemory);
    // The request is built before the device is opened, so a text that does not fit costs no open.
    EXPECT_TRUE(scene.device.opens().empty());
    ASSERT_EQ(d->SetDescription(longest.c_str()), kOk);
    // The description fits now, so the next failure comes from the provider alone.
    ASSERT_EQ(d->SetProvider(tooLong.c_str(), 0), kOk);
    EXPECT_EQ(d->Commit(), kOutOfMemory);
    ASSERT_EQ(d->SetProvider(ATTR_TEXT(""), 0), kOk);
    EXPECT_EQ(d->Commit(), kOk);
    ASSERT_EQ(scene.device.calls().size(), 1u);
    // The limit applies to a single value. The request as a whole may be larger.
    EXPECT_GT(scene.device.calls()[0].input.size(), 65534u);
}

// --- the lazy parse --------------------------------------------------------

TEST_F(Definition, AnEnumeratedDefinitionParsesOnFirstUseAndLetsGoOfItsStoredForm) {
    testing::TraceRecorder trace;
    IAttrDefinition* d = Enumerated(u"entry", DefinitionBag(kStored));
    EXPECT_EQ(NameOf(d), u"entry");  // the entry's name until the parse
    EXPECT_TRUE(testing::Concrete(d).hasStoredForm());
    // A definition from the snapshot is not new, so both setters can refuse without looking into
    // the form. The check after them makes sure that they did not parse it.
    EXPECT_EQ(d->SetName(ATTR_TEXT("x")), kAccessDenied);
    EXPECT_EQ(d->SetType(1), kAccessDenied);
    EXPECT_TRUE(testing::Concrete(d).hasStoredForm());
    // The first call here that needs the form's content, and so the one that parses it.
    EXPECT_EQ(OwnerOf(d), u"app");
    // Dropped after a complete parse, so later calls use the parsed properties and do not parse
    // again.
    EXPECT_FALSE(testing::Concrete(d).hasStoredForm());
    // The name in the form has replaced the entry's name. A caller can therefore see the name
    // change between two GetName calls.
    EXPECT_EQ(NameOf(d), u"stored");
    EXPECT_EQ(TypeOf(d), 2);
    EXPECT_EQ(trace.Count(trace_points::DefinitionParseFailed), 0u);
}

// A getter's result; the string object it hands out is dropped.
template <ResultCode (ATTR_CALL IAttrDefinition::*Getter)(IAttrString**)>
ResultCode GetAndDrop(IAttrDefinition* d) {
    // Starting from null lets one release check serve both outcomes, as a failed getter may leave
    // the pointer alone.
    IAttrString* s = nullptr;
    const ResultCode r = (d->*Getter)(&s);
    if (s != nullptr) s->Release();
    return r;
}
// GetProvider has a second out parameter and so does not fit the template above.
ResultCode GetProviderAndDrop(IAttrDefinition* d) {
    IAttrString* s = nullptr;
    std::uint32_t flag = 0;
    const ResultCode r = d->GetProvider(&s, &flag);
    if (s != nullptr) s->Release();
    return r;
}

// Every operation that parses, with valid arguments.
struct ParsingOperation {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    ResultCode (*run)(IAttrDefinition*);
};
// GetName, SetName and SetType are missing because they work without a parse. An operation that
// starts to parse belongs in this list, and its arguments must be valid for kStored, so that a
// failure can come from the parse alone. SetFlags uses 0 for that reason: it keeps the lowest bit
// as stored.
const ParsingOperation kParsingOperations[] = {
    {"GetType", [](IAttrDefinition* d) { std::int32_t v; return d->GetType(&v); }},
    {"GetFlags", [](IAttrDefinition* d) { std::uint32_t v; return d->GetFlags(&v); }},
    {"GetDescription", &GetAndDrop<&IAttrDefinition::GetDescription>},
    {"GetOwner", &GetAndDrop<&IAttrDefinition::GetOwner>},
    {"GetProvider", &GetProviderAndDrop},
    {"SetDescription", [](IAttrDefinition* d) { return d->SetDescription(ATTR_TEXT("x")); }},
    {"SetOwner", [](IAttrDefinition* d) { return d->SetOwner(ATTR_TEXT("x")); }},
    {"SetProvider", [](IAttrDefinition* d) { return d->SetProvider(ATTR_TEXT("x"), 0); }},
    {"SetFlags", [](IAttrDefinition* d) { return d->SetFlags(0); }},
    {"Commit", [](IAttrDefinition* d) { return d->Commit(); }},
};

TEST_F(Definition, ADamagedStoredFormFailsEveryParseTheSameWay) {
    DefinitionFields typeZero = kStored;
    typeZero.type = 0;
    testing::Bytes badMagic = DefinitionBag(kStored);
    badMagic[0] = 'X';
    testing::Bytes overlong = DefinitionBag(kStored);
    overlong[12] = 0xFF;  // a payload size beyond the bytes there are
    testing::Bytes cut = DefinitionBag(kStored);
    cut.resize(cut.size() - 3);
    // Bytes too few for a header give kInvalidArg, a full header that does not hold together gives
    // kBadFormat. The last three forms can be read as a bag but have an entry that is missing or
    // wrong. They return a result of their own and are not traced as a bag failure.
    struct Case {
        const char* what;
        testing::Bytes form;
        ResultCode expected;
        bool bagFailure;  // traced as a stored form that doesn't parse
    } cases[] = {
        {"bad magic", badMagic, kBadFormat, true},
        {"payload beyond the bytes", overlong, kBadFormat, true},
        {"cut short", cut, kBadFormat, true},
        {"shorter than a header", {1, 2, 3}, kInvalidArg, true},
        {"an empty value", {}, kInvalidArg, true},
        {"type out of range", DefinitionBag(typeZero), kFail, false},
        {"no $AttrType", DefinitionBag(kStored, DefinitionKey::Type), kNotFound, false},
        {"$AttrFlags not a dword", DefinitionBag(kStored, DefinitionKey::None, DefinitionKey::Flags), kTypeMismatch, false},
    };
    for (const Case& c : cases) {
        testing::TraceRecorder trace;
        IAttrDefinition* d = Enumerated(u"entry", c.form);
        ASSERT_NE(d, nullptr) << c.what;
        std::size_t parses = 0;
        // The second round shows that a failure changes nothing for later calls: the form is
        // parsed anew and fails alike.
        for (int round = 0; round < 2; ++round) {
            for (const ParsingOperation& op : kParsingOperations) {
                EXPECT_EQ(op.run(d), c.expected) << c.what << ": " << op.what << " round " << round;
                ++parses;
            }
            // The damage in these forms is met before the name is read, so the entry's name stays.
            EXPECT_EQ(NameOf(d), u"entry") << c.what;
            EXPECT_EQ(d->SetType(1), kAccessDenied) << c.what;
            EXPECT_EQ(d->SetName(ATTR_TEXT("valid")), kAccessDenied) << c.what;
            EXPECT_TRUE(testing::Concrete(d).hasStoredForm()) << c.what;
        }
        const auto failed = trace.Find(trace_points::DefinitionParseFailed);
        // Ten operations in two rounds make 20 parses, and a bad bag is traced once for each.
        EXPECT_EQ(failed.size(), c.bagFailure ? parses : 0u) << c.what;
        for (const auto& event : failed) EXPECT_EQ(event.Dword(0), static_cast<std::uint32_t>(c.expected)) << c.what;
        // The one open belongs to the enumeration and serves all cases. A commit that got past the
        // parse would have reopened the device for writing.
        EXPECT_EQ(scene.device.opens().size(), 1u) << c.what << ": Commit never reached the device";
    }
}

TEST_F(Definition, AStoredFormWithoutAnOwnerReplacesWhatComesBeforeIt) {
    const DefinitionFields f{3, 0x1C, 1, u"stored", u"described", u"app", u"prov"};
    // The second argument names the entry to leave out of the form.
    IAttrDefinition* d = Enumerated(u"entry", DefinitionBag(f, DefinitionKey::Owner));
    std::int32_t type = 0;
    EXPECT_EQ(d->GetType(&type), kNotFound);
    // The parse fails before the getter writes, although the type itself had been read by then.
    EXPECT_EQ(type, 0);
    // The accessors of the concrete class show the fields as they are, where the interface's
    // getters would parse again and return just the error.
    const AttrDefinition& concrete = testing::Concrete(d);
    // The parse stores values as it reads them: type, flags, provider flag, name, description,
    // then owner and provider. It stops at the missing owner, so what comes before is replaced and
    // stays replaced.
    EXPECT_EQ(concrete.type(), 3);
    EXPECT_EQ(concrete.flags(), 0x1Cu);
    EXPECT_EQ(concrete.providerFlag(), 1u);
    EXPECT_EQ(testing::FromText(concrete.name()), u"stored");
    EXPECT_EQ(testing::FromText(concrete.description()), u"described");
    EXPECT_EQ(testing::FromText(concrete.owner()), u"");
    // The form does hold "prov", but the parse never got that far.
    EXPECT_EQ(testing::FromText(concrete.provider()), u"");
    EXPECT_EQ(NameOf(d), u"stored");
    // Kept, because the parse did not finish. The next getter starts over and fails in the same
    // way.
    EXPECT_TRUE(concrete.hasStoredForm());
    EXPECT_EQ(d->GetType(&type), kNotFound);
}

// --- running out of memory -------------------------------------------------

TEST(DefinitionMemory, EveryAllocationOfCommitFailedInTurn) {
    const auto points = testing::WalkOperationFailures([](testing::FaultAllocator& allocator,
                                                          const testing::Arm& arm) {
        // A scene for each run, since the device log and the new state must start fresh.
        CatalogScene scene;
        IAttrDefinition* d = scene.Create({2, 0x04, 1, u"zeta", u"desc", u"owner", u"prov"});
        // Allocation failures start here. The scene and the definition are set up before, so they
        // are not hit.
        arm();
        const ResultCode r = d->Commit();
        if (allocator.failures() > 0) {
            EXPECT_EQ(r, kOutOfMemory);
            EXPECT_TRUE(testing::Concrete(d).isNew());
            // All memory is needed before the request goes out, so a failed allocation can't leave
            // a definition stored but reported as failed.
            EXPECT_TRUE(scene.device.calls().empty());
        } else {
            EXPECT_EQ(r, kOk);
            EXPECT_EQ(scene.device.calls().size(), 1u);
        }
        // Released by hand while the scene still exists, as there is no fixture to do it.
        d->Release();
    });
    // 7 + 4 + 2 = 13, so a further property in the request changes this number.
    EXPECT_EQ(points, 13u);  // seven entries, four string values, then $ClientName and its value
}

TEST(DefinitionMemory, EveryAllocationOfTheSettersFailedInTurn) {
    struct Setter {
        const char* what;
        ResultCode (*run)(IAttrDefinition*);
    } setters[] = {
        {"SetName", [](IAttrDefinition* d) { return d->SetName(ATTR_TEXT("name")); }},
        {"SetDescription", [](IAttrDefinition* d) { return d->SetDescription(ATTR_TEXT("description")); }},
        {"SetOwner", [](IAttrDefinition* d) { return d->SetOwner(ATTR_TEXT("owner")); }},
        {"SetProvider", [](IAttrDefinition* d) { return d->SetProvider(ATTR_TEXT("provider"), 1); }},
        {"GetName", &GetAndDrop<&IAttrDefinition::GetName>},
    };
    for (const Setter& setter : setters) {
        const auto points = testing::WalkOperationFailures([&](testing::FaultAllocator& allocator,
                                                               const testing::Arm& arm) {
            CatalogScene scene;
            IAttrDefinition* d = nullptr;
            // A new definition has no form to parse, so the allocations counted are those of the
            // setter or getter itself.
            ASSERT_EQ(scene.catalog->CreateDefinition(&d), kOk);
            arm();
            const ResultCode r = setter.run(d);
            EXPECT_EQ(r, allocator.failures() > 0 ? kOutOfMemory : kOk) << setter.what;
            d->Release();
        });
        // The setters need one for the copy of the text, GetName one for the string it hands out.
        // The provider's flag takes none.
        EXPECT_EQ(points, 1u) << setter.what;
    }
}

TEST(DefinitionMemory, ASetterWhoseParseRunsOutOfMemoryCanBeCalledAgain) {
    for (const ParsingOperation& op : kParsingOperations) {
        if (std::string(op.what) == "Commit") continue;  // walked above
        const auto points = testing::WalkOperationFailures([&](testing::FaultAllocator& allocator,
                                                               const testing::Arm& arm) {
            CatalogScene scene;
            scene.device.PushSuccess(EnumerationReply({{u"entry", DefinitionBag(kStored)}}));
            IAttrDefinition* d = nullptr;
            // Done before arming, so the unparsed form is in place when the failures begin.
            ASSERT_EQ(scene.catalog->NextDefinition(nullptr, &d), kOk);
            arm();
            const ResultCode r = op.run(d);
            // Taken before the failures are switched off, to remember which kind of run this is.
            const bool failed = allocator.failures() > 0;
            // Without this the second attempt and the check of the owner could fail for lack of
            // memory too.
            allocator.FailNone();
            if (failed) {
                EXPECT_EQ(r, kOutOfMemory) << op.what;
                EXPECT_EQ(op.run(d), kOk) << op.what << ": the stored form stays for the next parse";
            } else {
                EXPECT_EQ(r, kOk) << op.what;
            }
            // SetOwner must have taken effect after its retry, and the other operations must show
            // the owner from the form. Either way the parse was completed in the end.
            EXPECT_EQ(OwnerOf(d), std::string(op.what) == "SetOwner" ? u"x" : u"app") << op.what;
            d->Release();
        });
        // A lower bound and not an exact number, because some operations allocate for themselves
        // on top of the parse.
        EXPECT_GE(points, 11u) << op.what;  // at least the parse's bag and its texts
    }
}

}  // namespace
}  // namespace attrclient
