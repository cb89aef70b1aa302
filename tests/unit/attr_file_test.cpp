// The file object's open step and queries against the scriptable device: the
// requests byte for byte, what each driver status gives, and what a failure
// leaves behind.
#include "attr_file_test_fixture.h"

#include "clientdll/client/attr_value_set.h"
#include "wire/protocol.h"
#include "support/fault_allocator.h"
#include "support/trace_recorder.h"

namespace attrclient {
namespace {

using namespace testing;
using protocol::IOCTL_ATTR_OPEN_FILE;
using protocol::IOCTL_ATTR_QUERY_VALUES;

// Lets a test write an expected one-number request inline, through the same Put32 encoding that
// other byte strings use.
Bytes Le32(std::uint32_t v) {
    Bytes out;
    Put32(out, v);
    return out;
}

// The downcast is unchecked, so pass just value sets that came from this library's queries. Going
// to the bag itself shows the reserved entries too, which the public getters refuse.
Bytes BagOf(IAttrValueSet* values) { return Snapshot(static_cast<AttrValueSet*>(values)->bag()); }

// A names array that isn't null but whose single entry is. With a count of 0 that entry must not
// be looked at, which the query of no names tests next to a null array.
const attr_char16* const kNoNames[] = {nullptr};

// --- OpenFile and Open --------------------------------------------------------

using FileOpen = FileFixture;

// One argument is bad in each case and the rest are good, so a refusal can be put down to that
// argument.
TEST_F(FileOpen, RefusesBadArgumentsBeforeAnything) {
    // The value 0x1 is a marker that is compared and not dereferenced. If a refused open wrote to
    // its out parameter, even a null, the check after the loop would see it.
    IAttrFile* file = reinterpret_cast<IAttrFile*>(0x1);
    struct Case {
        const char* what;
        const attr_char16* name;
        AttrHandle handle;
        IAttrFile** out;
    } cases[] = {
        {"null name", nullptr, kCallerHandle, &file},
        {"null handle", ClientName(), nullptr, &file},
        {"all-ones handle", ClientName(), platform::InvalidHandle(), &file},
        {"null out", ClientName(), kCallerHandle, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto objects = LiveObjectCount().load();
        // Created for each case after the object count is taken, so that zero allocations shows
        // the arguments are checked before a file object or a copy of the name is made.
        FaultAllocator allocator;
        EXPECT_EQ(client->OpenFile(c.name, c.handle, c.out), kInvalidArg);
        EXPECT_EQ(client->OpenFileStrict(c.name, c.handle, c.out), kInvalidArg);
        EXPECT_EQ(allocator.allocations(), 0u);
        EXPECT_EQ(LiveObjectCount().load(), objects);
    }
    // One check after the loop is enough, because the cases with an out pointer share this
    // variable.
    EXPECT_EQ(file, reinterpret_cast<IAttrFile*>(0x1));
    EXPECT_TRUE(device.opens().empty());
    EXPECT_TRUE(duplicates.calls().empty());
}

// Follows one file from its open to its final release: the request to the device, the duplicate of
// the handle, the trace event, the interfaces it answers, and then the return of what the open
// took.
TEST_F(FileOpen, AnnouncesTheCallersHandleAndKeepsADuplicate) {
    TraceRecorder trace;
    const auto clientRefs = client->RefCount();
    IAttrFile* file = OpenFile();
    ASSERT_NE(file, nullptr);
    // The file takes one reference on its client. The last line of the test checks that the final
    // release gives it back.
    EXPECT_EQ(client->RefCount(), clientRefs + 1);

    ASSERT_EQ(device.opens().size(), 1u);
    EXPECT_EQ(device.opens()[0].access, 1u);  // reading is enough to announce a file
    ASSERT_EQ(device.calls().size(), 1u);
    const FakeDevice::Call& call = device.calls()[0];
    EXPECT_EQ(call.code, IOCTL_ATTR_OPEN_FILE);
    EXPECT_EQ(call.input, Le32(0x23456789));  // the caller's handle, low 32 bits
    // The reply buffer has room for the single u32 that the device answers to an open request.
    EXPECT_EQ(call.offered, 4u);

    ASSERT_EQ(duplicates.calls().size(), 1u);
    const FakeDuplicates::Call& dup = duplicates.calls()[0];
    // Source and target are both the current process: the duplicate stays here, and gives the file
    // a handle that it can close without touching the caller's.
    EXPECT_EQ(dup.sourceProcess, platform::System().GetCurrentProcess());
    EXPECT_EQ(dup.targetProcess, platform::System().GetCurrentProcess());
    EXPECT_EQ(dup.source, kCallerHandle);
    // With the same-access option the system ignores the access mask, so 0 here doesn't mean a
    // handle without rights.
    EXPECT_EQ(dup.access, 0u);
    EXPECT_FALSE(dup.inherit);
    EXPECT_EQ(dup.options, platform::kDuplicateSameAccess);
    EXPECT_EQ(duplicates.live(), 1u);

    const auto& event = trace.Only(trace_points::ClientOpenFile);
    EXPECT_EQ(event.WideText(0), TraceText(ClientName()));
    EXPECT_EQ(event.Dword(1), 0x23456789u);

    // The file answers its own identifiers only, not the library's private one.
    for (const ObjectIdentifier* id : {&IdComponent, &IdAttrFile, &IdAttrFileAlt}) {
        void* out = nullptr;
        EXPECT_EQ(file->QueryInterface(id, &out), kComponentOk);
        EXPECT_EQ(out, file);
        file->Release();
    }
    // Starts as a non-null marker, so the null seen afterwards must have been written by the
    // refused QueryInterface. This differs from OpenFile, which leaves its out parameter as it
    // was.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(file->QueryInterface(&IdAttrImpl, &out), kNoInterface);
    EXPECT_EQ(out, nullptr);

    // Release returns the count that is left. At 0 the file closes its duplicate and drops the
    // client, which the next two checks rely on.
    EXPECT_EQ(file->Release(), 0);
    EXPECT_EQ(duplicates.closed(), 1);
    EXPECT_EQ(client->RefCount(), clientRefs);
}

TEST_F(FileOpen, TheFileKeepsTheClientAlive) {
    IAttrFile* file = OpenFile();
    ASSERT_NE(file, nullptr);
    // The result is above 0 because the file still holds a reference after the test's own is
    // dropped.
    EXPECT_GT(client->Release(), 0);
    // The test no longer owns a reference, so the fixture's pointer is cleared to keep later code
    // from releasing the client a second time.
    client = nullptr;
    // The device handle belongs to the client, so it stays open while the file holds the client
    // and closes when the file's release ends both.
    EXPECT_EQ(device.openHandles(), 1);
    file->Release();
    EXPECT_EQ(device.openHandles(), 0);
}

// Fails the open at one stage after another: opening the device, the open request, then
// duplicating the handle. The later the stage, the more there is to undo, yet the object count,
// the client's references and the live duplicates must end where they began.
TEST_F(FileOpen, FailuresLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::uint32_t openError;       // of the device (0: opens)
        std::uint32_t requestError;    // of IOCTL_ATTR_OPEN_FILE (0: succeeds)
        std::uint32_t duplicateError;  // (0: succeeds)
        // A system error e other than the missing driver comes back as 0x80070000 + e, so error 5
        // gives 0x80070005 and error 6 gives 0x80070006. Error 2 from the device open is expected
        // as kNoDevice.
        ResultCode expected;
    } cases[] = {
        {"no driver", 2, 0, 0, kNoDevice},
        {"device refuses", 5, 0, 0, static_cast<ResultCode>(0x80070005)},
        {"open request fails", 0, 1, 0, static_cast<ResultCode>(0x80070001)},
        {"duplicate fails", 0, 0, 6, static_cast<ResultCode>(0x80070006)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceRecorder trace;
        const auto objects = LiveObjectCount().load();
        const auto clientRefs = client->RefCount();
        // Both variants run under one trace recorder, which is why the trace counts below are 2:
        // one event from each.
        for (bool strict : {false, true}) {
            if (c.openError != 0) device.FailNextOpen(c.openError);
            if (c.requestError != 0) device.PushError(c.requestError);
            // The duplicate is asked for after the open request has succeeded, so that request
            // needs an answer before the duplicate can be made to fail. The comma keeps both steps
            // under the one condition.
            if (c.duplicateError != 0) device.PushU32(kTxn), duplicates.FailNext(c.duplicateError);
            IAttrFile* file = reinterpret_cast<IAttrFile*>(0x1);
            EXPECT_EQ(strict ? client->OpenFileStrict(ClientName(), kCallerHandle, &file)
                             : client->OpenFile(ClientName(), kCallerHandle, &file),
                      c.expected);
            // A failed open leaves the marker in place in both variants, so a caller can't learn
            // of a failure from a null out parameter and has to check the result.
            EXPECT_EQ(file, reinterpret_cast<IAttrFile*>(0x1));
            EXPECT_EQ(LiveObjectCount().load(), objects);
            EXPECT_EQ(client->RefCount(), clientRefs);
            EXPECT_EQ(duplicates.live(), 0u);
        }
        // An answer left in the queue would be taken by the next case and change what it tests.
        EXPECT_EQ(device.pendingAnswers(), 0u);
        if (c.requestError != 0) {
            for (const auto& event : trace.Find(trace_points::FileOpenRequestFailed))
                EXPECT_EQ(event.Dword(0), c.requestError);
            // The count also makes sure that the loop above had events to check, as it would pass
            // on an empty list.
            EXPECT_EQ(trace.Count(trace_points::FileOpenRequestFailed), 2u);
        }
        if (c.duplicateError != 0) {
            const auto events = trace.Find(trace_points::FileDuplicateFailed);
            // Stops the test on a wrong size, because the lines below index the list.
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].Dword(0), 0x23456789u);
            EXPECT_EQ(events[0].Dword(1), c.duplicateError);
        }
        if (c.openError == 2) {
            EXPECT_EQ(trace.Count(trace_points::TransportNoDevice), 2u);
        }
    }
    // The client is still usable.
    IAttrFile* file = OpenFile();
    ASSERT_NE(file, nullptr);
    file->Release();
}

// A device-control call that fails and reports no error.
bool FailWithoutError(platform::Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                      std::uint32_t* returned) {
    *returned = 0;
    // Clears the error explicitly, since a value left by an earlier call would otherwise be read
    // as the reason for this failure.
    platform::System().SetLastError(0);
    return false;
}

// System error 0 means success, so converting it like other errors would turn a failed call into a
// good result with no file behind it. Both the device call and the duplication must give
// 0x8007001F instead.
TEST_F(FileOpen, AFailedCallWithoutAnErrorIsStillAFailure) {
    IAttrFile* file = nullptr;
    {
        // The replacement lasts until the end of this block, so the second open gets past its
        // request and fails at the duplicate.
        platform::ScopedSystemCall<&platform::SystemCalls::DeviceIoControl> failing(&FailWithoutError);
        EXPECT_EQ(client->OpenFile(ClientName(), kCallerHandle, &file), static_cast<ResultCode>(0x8007001F));
        EXPECT_EQ(file, nullptr);
    }
    duplicates.FailNext(0);
    EXPECT_EQ(client->OpenFile(ClientName(), kCallerHandle, &file), static_cast<ResultCode>(0x8007001F));
    EXPECT_EQ(file, nullptr);
    // One call and not two: the first open failed at its request and didn't get as far as
    // duplicating the handle.
    EXPECT_EQ(duplicates.calls().size(), 1u);
}

// A failed device open isn't remembered as the client's state: no handle is kept, and a later open
// goes to the device afresh.
TEST_F(FileOpen, NoDriverLeavesTheClientWithoutAHandle) {
    device.FailNextOpen(2);
    IAttrFile* file = nullptr;
    EXPECT_EQ(client->OpenFile(ClientName(), kCallerHandle, &file), kNoDevice);
    EXPECT_EQ(device.openHandles(), 0);
    // The next attempt tries the device again.
    file = OpenFile();
    ASSERT_NE(file, nullptr);
    // The refused attempt is in this list too, so two entries mean one failure and one retry.
    EXPECT_EQ(device.opens().size(), 2u);
    file->Release();
}

// Calls Open on a bare file object, without the client's OpenFile in front, so these refusals are
// Open's own. It also takes the client as an argument, which must not be null.
TEST_F(FileOpen, OpenRefusesBadArgumentsBeforeTheDevice) {
    AttrFile* file = MakeReferenced<AttrFile>();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Open(ClientName(), platform::InvalidHandle(), client), kInvalidArg);
    EXPECT_EQ(file->Open(nullptr, kCallerHandle, client), kInvalidArg);
    EXPECT_EQ(file->Open(ClientName(), nullptr, client), kInvalidArg);
    EXPECT_EQ(file->Open(ClientName(), kCallerHandle, nullptr), kInvalidArg);
    EXPECT_TRUE(device.opens().empty());
    file->Release();
}

TEST_F(FileOpen, EveryAllocationFailing) {
    const auto objects = LiveObjectCount().load();
    const auto points = WalkAllocationFailures([&](FaultAllocator& allocator) {
        // A run that failed before the request reached the device has left its answer in the
        // queue. Adding another then would leave one over for the following run.
        if (device.pendingAnswers() == 0) device.PushU32(kTxn);
        IAttrFile* file = nullptr;
        const ResultCode r = client->OpenFile(ClientName(), kCallerHandle, &file);
        if (allocator.failures() > 0) {
            EXPECT_EQ(r, kOutOfMemory);
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(duplicates.live(), 0u);
        } else {
            // A fatal check inside a lambda leaves just the lambda, so the walk itself isn't
            // stopped by it. It does keep a null file from being released below.
            ASSERT_EQ(r, kOk);
            file->Release();
        }
        EXPECT_EQ(LiveObjectCount().load(), objects);
        // The fixture's reference is the one that remains. A higher count would mean that a
        // half-made file had kept hold of the client.
        EXPECT_EQ(client->RefCount(), 1);
    });
    EXPECT_GE(points, 2u);  // the object and its copy of the name
}

// --- Query --------------------------------------------------------------------

class FileQuery : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        // Must be read before the open, since the open uses up the duplicate whose low 32 bits
        // this tells in advance.
        fileLow = NextDuplicateLow();
        file = OpenFile();
        ASSERT_NE(file, nullptr);
    }
    void TearDown() override {
        // The null check is needed because TearDown also runs when SetUp has failed. The file goes
        // before the base fixture is torn down, as its release still reaches the client and the
        // device.
        if (file != nullptr) file->Release();
        FileFixture::TearDown();
    }
    // The request the device saw last.
    const Bytes& LastRequest() const { return device.calls().back().input; }
    // Builds the bytes a query should send: five reserved entries in a fixed order, then a byte
    // entry of value 1 for each distinct name. The count is the caller's own, repeats included, so
    // Color, Size, Color sends $NumAttrs 3 followed by two entries.
    Bytes RequestFor(std::uint32_t flags, std::uint32_t count, const std::vector<std::u16string_view>& entries) const {
        std::vector<WireEntry> wire = {WireString(u"$ClientName", kClientText), WireDword(u"$TxnId", kTxn),
                                       WireDword(u"$FileHandle", fileLow), WireDword(u"$QueryFlags", flags),
                                       WireDword(u"$NumAttrs", count)};
        for (auto name : entries) wire.push_back(WireByte(name, 1));
        return WireBag(wire);
    }

    IAttrFile* file = nullptr;
    std::uint32_t fileLow = 0;
};

TEST_F(FileQuery, RequestsEachNameOnceInTheCallersOrder) {
    // Up to 16 names the request is written directly, beyond through a bag:
    // lists on both sides of the line, with a repeat among them.
    std::vector<std::basic_string<attr_char16>> many;
    std::vector<std::u16string> manyOnTheWire;
    // Gives the names "na" to "nt". Both vectors are filled before a list is made from them,
    // because the lists hold pointers and views into these strings, and growing a vector could
    // move the strings.
    for (int i = 0; i < 20; ++i) {
        many.push_back({attr_char16('n'), static_cast<attr_char16>('a' + i)});
        manyOnTheWire.push_back({u'n', static_cast<char16_t>(u'a' + i)});
    }
    // Makes the caller's list and the entries expected on the wire. The position repeatAt gets the
    // first name again and adds no entry; -1 matches no position. So listOf(20, 3) asks for na,
    // nb, nc, na, ne and so on, and expects 19 entries without nd.
    auto listOf = [&](int count, int repeatAt) {
        std::pair<std::vector<const attr_char16*>, std::vector<std::u16string_view>> list;
        for (int i = 0; i < count; ++i) {
            list.first.push_back(many[i == repeatAt ? 0 : i].c_str());
            if (i != repeatAt) list.second.push_back(manyOnTheWire[i]);
        }
        return list;
    };
    // Seventeen names with one repeat make 16 distinct entries, so this list is over the line by
    // its count but not by its entries. The bytes must come out the same whichever way it is
    // written.
    const auto sixteen = listOf(16, -1), seventeenOneRepeated = listOf(17, 16), seventeen = listOf(17, -1),
               twenty = listOf(20, 3);
    struct Case {
        const char* what;
        std::vector<const attr_char16*> names;
        std::uint32_t flags;
        std::vector<std::u16string_view> entries;
    } cases[] = {
        {"one name", {ATTR_TEXT("Color")}, 0, {u"Color"}},
        {"a name twice among three", {ATTR_TEXT("Color"), ATTR_TEXT("Size"), ATTR_TEXT("Color")}, 0x8000'0001,
         {u"Color", u"Size"}},
        {"case matters", {ATTR_TEXT("a"), ATTR_TEXT("A")}, 7, {u"a", u"A"}},
        {"12 units", {ATTR_TEXT("abcdefghijkl")}, 0, {u"abcdefghijkl"}},
        {"a dollar sign inside", {ATTR_TEXT("a$")}, 0, {u"a$"}},
        {"16 names", sixteen.first, 0, sixteen.second},
        {"17 names, one a repeat", seventeenOneRepeated.first, 0, seventeenOneRepeated.second},
        {"17 names", seventeen.first, 0, seventeen.second},
        {"20 names, one a repeat", twenty.first, 0, twenty.second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.PushSuccess(WireBag({WireDword(u"$ReturnCode", 0)}));
        IAttrValueSet* values = nullptr;
        const auto count = static_cast<std::uint32_t>(c.names.size());
        EXPECT_EQ(file->Query(count, c.names.data(), c.flags, &values), kOk);
        ASSERT_NE(values, nullptr);
        values->Release();
        const FakeDevice::Call& call = device.calls().back();
        EXPECT_EQ(call.code, IOCTL_ATTR_QUERY_VALUES);
        // The first attempt at a query offers 2048 bytes for the reply, whatever the number of
        // names.
        EXPECT_EQ(call.offered, 2048u);
        EXPECT_EQ(call.input, RequestFor(c.flags, count, c.entries));
    }
}

TEST_F(FileQuery, TheReplyBecomesTheValueSetLessItsStatus) {
    // The driver's entries keep their modified flags; an identity key the
    // driver sent is overwritten in place.
    const std::vector<WireEntry> reply = {
        WireQword(u"Size", 42, false), WireDword(u"$ReturnCode", 0), WireString(u"Color", u"red"),
        WireDword(u"$TxnId", 99, false), WireBinary(u"Blob", {1, 2, 3})};
    device.PushSuccess(WireBag(reply));
    const attr_char16* names[] = {ATTR_TEXT("Size"), ATTR_TEXT("Color"), ATTR_TEXT("Blob")};
    IAttrValueSet* values = nullptr;
    ASSERT_EQ(file->Query(3, names, 0, &values), kOk);

    // Taken over the reply as it was sent, status entry included. The expected bag is given this
    // figure explicitly because its own entries are no longer those of the reply.
    std::uint32_t largest = 0;
    for (const WireEntry& e : reply) largest = std::max(largest, e.size());
    // $ReturnCode is gone, and $TxnId keeps its third place with 99 replaced by the file's own
    // value. The two identity keys that the reply lacked are added at the end.
    EXPECT_EQ(BagOf(values),
              WireBag({WireQword(u"Size", 42, false), WireString(u"Color", u"red"), WireDword(u"$TxnId", kTxn),
                       WireBinary(u"Blob", {1, 2, 3}), WireString(u"$ClientName", kClientText),
                       WireDword(u"$FileHandle", fileLow)},
                      largest));

    std::uint64_t size = 0;
    EXPECT_EQ(values->GetQword(ATTR_TEXT("Size"), &size), kOk);
    EXPECT_EQ(size, 42u);
    // The reserved entries are in the bag, yet out of the caller's reach.
    EXPECT_FALSE(values->Exists(ATTR_TEXT("$TxnId")));
    // The entry exists as a 32-bit value, yet the result is neither a type mismatch nor not found:
    // the name is refused before any lookup.
    EXPECT_EQ(values->GetQword(ATTR_TEXT("$TxnId"), &size), kInvalidName);
    values->Release();
}

TEST_F(FileQuery, DriverStatuses) {
    struct Case {
        std::uint32_t status;
        // Status 0 gives kOk and 262 gives kPartial. The others get bit 0x10000000 added, so
        // 0xC0000022 becomes 0xD0000022. The top bit is kept and decides whether the result is
        // negative, so 0x80000005 counts as a failure too.
        ResultCode expected;
        const TracePoint* point;
    } cases[] = {
        {0, kOk, &trace_points::FileQueryStatusOk},
        {262, kPartial, &trace_points::FileQueryStatusPartial},
        {0x105, 0x10000105, &trace_points::FileQueryStatusOther},          // a success status stays non-negative
        {0xC0000022, static_cast<ResultCode>(0xD0000022), &trace_points::FileQueryStatusOther},
        {0x80000005, static_cast<ResultCode>(0x90000005), &trace_points::FileQueryStatusOther},
    };
    const attr_char16* names[] = {ATTR_TEXT("v")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TraceRecorder trace;
        const auto reply = WireBag({WireDword(u"v", 5), WireDword(u"$ReturnCode", c.status)});

        // Query hands the value set out whatever the status.
        device.PushSuccess(reply);
        IAttrValueSet* values = nullptr;
        EXPECT_EQ(file->Query(1, names, 0, &values), c.expected);
        ASSERT_NE(values, nullptr);
        // The entry v and the three identity entries; $ReturnCode has been taken out, even when it
        // tells of a failure.
        EXPECT_EQ(static_cast<AttrValueSet*>(values)->bag().Count(), 4u);
        values->Release();
        // Looked up before QueryStrict runs, since that call handles the same status and could add
        // an event of the same kind.
        const auto event = trace.Only(*c.point);
        if (c.point == &trace_points::FileQueryStatusOther) {
            EXPECT_EQ(event.Dword(0), c.status);
        }

        // QueryStrict hands it out only when the result is not negative.
        device.PushSuccess(reply);
        const auto objects = LiveObjectCount().load();
        IAttrValueSet* strict = reinterpret_cast<IAttrValueSet*>(0x1);
        EXPECT_EQ(file->QueryStrict(1, names, 0, &strict), c.expected);
        // On a negative status the strict variant keeps the marker in place and must free the
        // value set it had built, which the object count shows.
        if (Failed(c.expected)) {
            EXPECT_EQ(strict, reinterpret_cast<IAttrValueSet*>(0x1));
            EXPECT_EQ(LiveObjectCount().load(), objects);
        } else {
            ASSERT_NE(strict, reinterpret_cast<IAttrValueSet*>(0x1));
            strict->Release();
        }
    }
}

TEST_F(FileQuery, ReplyThatNeverFitsGivesPartialSuccessWithTheIdentityOnly) {
    TraceRecorder trace;
    // The needed size grows with each answer, so a buffer enlarged to the size last reported is
    // too small again.
    device.PushMoreData(5000);
    device.PushMoreData(6000);
    device.PushMoreData(7000);
    const attr_char16* names[] = {ATTR_TEXT("v")};
    IAttrValueSet* values = nullptr;
    EXPECT_EQ(file->Query(1, names, 0, &values), kPartial);
    ASSERT_NE(values, nullptr);
    // One call is the open request from SetUp and three are attempts at the query, after which it
    // gives up.
    EXPECT_EQ(device.calls().size(), 1u + 3u);
    EXPECT_EQ(BagOf(values), WireBag(Identity(fileLow)));
    values->Release();
    EXPECT_EQ(trace.Count(trace_points::FileQueryTooLarge), 1u);
    EXPECT_EQ(trace.Count(trace_points::FileQueryFailed), 0u);
}

TEST_F(FileQuery, FailuresHandOutNothing) {
    struct Case {
        const char* what;
        FakeDevice::Answer answer;
        ResultCode expected;
        // True where the request fails or its reply can't be parsed. A well-formed reply whose
        // status is absent or of the wrong type still fails the query, but without this event.
        bool traced;  // as a failed request
    } cases[] = {
        {"access denied", {5, {}, std::nullopt}, static_cast<ResultCode>(0x80070005), true},
        {"negative error", {0xFFFFFFFF, {}, std::nullopt}, static_cast<ResultCode>(0xFFFFFFFF), true},
        {"reply that doesn't parse", {0, Bytes(16, 0), std::nullopt}, kBadFormat, true},
        {"no status", {0, WireBag({WireDword(u"v", 1)}), std::nullopt}, kNotFound, false},
        {"empty reply", {0, {}, std::nullopt}, kNotFound, false},
        {"status of another type", {0, WireBag({WireQword(u"$ReturnCode", 0)}), std::nullopt}, kTypeMismatch, false},
    };
    const attr_char16* names[] = {ATTR_TEXT("v")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool strict : {false, true}) {
            TraceRecorder trace;
            device.Push(c.answer);
            const auto objects = LiveObjectCount().load();
            IAttrValueSet* values = reinterpret_cast<IAttrValueSet*>(0x1);
            EXPECT_EQ(strict ? file->QueryStrict(1, names, 0, &values) : file->Query(1, names, 0, &values), c.expected);
            // Unlike a negative driver status, where Query hands out the set, these failures give
            // the caller nothing in either variant, so there is nothing to release.
            EXPECT_EQ(values, reinterpret_cast<IAttrValueSet*>(0x1));
            EXPECT_EQ(LiveObjectCount().load(), objects);
            if (c.traced) {
                // The event carries the converted result and not the device's raw error: error 5
                // is traced as 0x80070005, while 0xFFFFFFFF is already negative and stays as it
                // is.
                EXPECT_EQ(trace.Only(trace_points::FileQueryFailed).Dword(0), static_cast<std::uint32_t>(c.expected));
            } else {
                EXPECT_EQ(trace.Count(trace_points::FileQueryFailed), 0u);
            }
        }
    }
}

TEST_F(FileQuery, NoNamesNeverReachesTheDriver) {
    AttrClient* other = MakeReferenced<AttrClient>();
    ASSERT_NE(other, nullptr);
    // A fresh file, so that no device handle is held when the query runs: a
    // query of no names must not open it either.
    IAttrFile* fresh = nullptr;
    device.PushU32(kTxn);
    const std::uint32_t freshLow = NextDuplicateLow();
    ASSERT_EQ(other->OpenFile(ClientName(), kCallerHandle, &fresh), kOk);
    other->Release();  // the file holds it
    // Both counts are taken after the open, so the checks at the end see just what the queries
    // did.
    const std::size_t opens = device.opens().size();
    const std::size_t calls = device.calls().size();
    for (const attr_char16* const* names : {static_cast<const attr_char16* const*>(nullptr), kNoNames}) {
        IAttrValueSet* values = nullptr;
        EXPECT_EQ(fresh->Query(0, names, 0x55, &values), kOk);
        ASSERT_NE(values, nullptr);
        // The flags 0x55 leave no trace in the result: with no request sent, the set holds the
        // identity entries alone.
        EXPECT_EQ(BagOf(values), WireBag(Identity(freshLow)));
        values->Release();
    }
    EXPECT_EQ(device.opens().size(), opens);
    EXPECT_EQ(device.calls().size(), calls);
    fresh->Release();
}

TEST_F(FileQuery, RefusedNamesSendNothing) {
    struct Case {
        const char* what;
        const attr_char16* name;
        ResultCode expected;
        // The longest name accepted has 12 units, so 13 is the first length refused. A dollar sign
        // is refused at the start of a name, though "a$" is accepted.
        std::u16string_view traced;  // the name in the trace; empty: no trace
    } cases[] = {
        {"13 units", ATTR_TEXT("abcdefghijklm"), kInvalidName, u"abcdefghijklm"},
        {"a lone dollar sign", ATTR_TEXT("$"), kInvalidName, u"$"},
        {"a reserved key", ATTR_TEXT("$TxnId"), kInvalidName, u"$TxnId"},
        {"empty", ATTR_TEXT(""), kInvalidArg, u""},
        {"null", nullptr, kInvalidArg, u""},
    };
    const std::size_t calls = device.calls().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceRecorder trace;
        // The refused name comes second, so the query has already accepted one name when it fails.
        // It must still send nothing and free what it has made.
        const attr_char16* names[] = {ATTR_TEXT("good"), c.name};
        const auto objects = LiveObjectCount().load();
        IAttrValueSet* values = reinterpret_cast<IAttrValueSet*>(0x1);
        EXPECT_EQ(file->Query(2, names, 0, &values), c.expected);
        EXPECT_EQ(values, reinterpret_cast<IAttrValueSet*>(0x1));
        EXPECT_EQ(LiveObjectCount().load(), objects);
        if (c.traced.empty()) {
            EXPECT_EQ(trace.Count(trace_points::ValueSetNameRefused), 0u);
        } else {
            const auto event = trace.Only(trace_points::ValueSetNameRefused);
            EXPECT_EQ(event.point->level, kLevelWarning);
            EXPECT_EQ(event.CountedText(0), TraceText(c.traced.begin(), c.traced.end()));
        }
    }
    EXPECT_EQ(device.calls().size(), calls);
}

// A null names array is refused here because the count is 1; with a count of 0 the same null is
// accepted.
TEST_F(FileQuery, NullArguments) {
    const attr_char16* names[] = {ATTR_TEXT("v")};
    EXPECT_EQ(file->Query(1, names, 0, nullptr), kInvalidArg);
    EXPECT_EQ(file->QueryStrict(1, names, 0, nullptr), kInvalidArg);
    const auto objects = LiveObjectCount().load();
    IAttrValueSet* values = reinterpret_cast<IAttrValueSet*>(0x1);
    EXPECT_EQ(file->Query(1, nullptr, 0, &values), kInvalidArg);
    EXPECT_EQ(values, reinterpret_cast<IAttrValueSet*>(0x1));
    EXPECT_EQ(LiveObjectCount().load(), objects);
}

TEST_F(FileQuery, GoesThroughTheReadWriteHandleOnceTheClientHasOne) {
    platform::Handle* slot = nullptr;
    // The file's own open gave the client a handle for reading. This asks for a second one, for
    // reading and writing, before the query runs.
    ASSERT_EQ(client->GetDeviceHandle(DeviceAccess::ReadWrite, &slot), kOk);
    device.PushSuccess(WireBag({WireDword(u"$ReturnCode", 0)}));
    const attr_char16* names[] = {ATTR_TEXT("v")};
    IAttrValueSet* values = nullptr;
    ASSERT_EQ(file->Query(1, names, 0, &values), kOk);
    values->Release();
    // Access 3 marks the read-write handle, where the file was announced through one opened with
    // 1.
    EXPECT_EQ(device.calls().back().access, 3u);
    // SetUp's open and the one asked for above; the query reuses a handle and adds no third.
    EXPECT_EQ(device.opens().size(), 2u);
}

TEST_F(FileQuery, EveryAllocationFailing) {
    const attr_char16* names[] = {ATTR_TEXT("Size"), ATTR_TEXT("Color")};
    const Bytes reply =
        WireBag({WireQword(u"Size", 42), WireString(u"Color", u"red"), WireDword(u"$ReturnCode", 262)});
    // With a count of 0 the walk covers just building the identity set, as no request is sent.
    // With 2 it also covers taking in the reply.
    for (std::uint32_t count : {0u, 2u}) {
        SCOPED_TRACE(count);
        const auto objects = LiveObjectCount().load();
        const auto points = WalkAllocationFailures([&](FaultAllocator& allocator) {
            // A run that failed before the device call left its answer queued.
            if (count != 0 && device.pendingAnswers() == 0) device.PushSuccess(reply);
            IAttrValueSet* values = reinterpret_cast<IAttrValueSet*>(0x1);
            const ResultCode r = file->Query(count, names, 0, &values);
            if (allocator.failures() > 0) {
                EXPECT_EQ(r, kOutOfMemory);
                EXPECT_EQ(values, reinterpret_cast<IAttrValueSet*>(0x1));
            } else {
                // The reply's status is 262, so a complete run with names ends in partial success
                // and still hands out its value set.
                EXPECT_EQ(r, count == 0 ? kOk : kPartial);
                ASSERT_NE(values, reinterpret_cast<IAttrValueSet*>(0x1));
                values->Release();
            }
            // Checked after failed and complete runs alike, so a value set left behind shows up in
            // the very run that lost it.
            EXPECT_EQ(LiveObjectCount().load(), objects);
        });
        // The value set and its identity entries, then the reply's entries and
        // values; a request of a few names is written without allocating.
        EXPECT_GE(points, count == 0 ? 5u : 9u);
    }
}

}  // namespace
}  // namespace attrclient
