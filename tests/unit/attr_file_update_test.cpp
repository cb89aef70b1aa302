// The file object's update against the scriptable device: the request byte for
// byte, the read-write handle, the 4-byte status, the buffer rule, and which
// objects it refuses.
#include "attr_file_test_fixture.h"

#include "clientdll/client/attr_string.h"
#include "clientdll/client/attr_value_set.h"
#include "wire/protocol.h"
#include "support/fault_allocator.h"
#include "support/foreign_value_set.h"
#include "support/trace_recorder.h"

namespace attrclient {
namespace {

using namespace testing;
using protocol::IOCTL_ATTR_UPDATE_VALUES;

// The fixture owns one reference to the open file and to whatever a test stores in values. A value
// set kept in a local variable must be released by the test, because the live object count is
// compared at the end.
class FileUpdate : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        // Read before OpenFile: the open takes this duplicate and moves the fake on by 0x10004.
        // From the starting value 0x5'0000'0040 the low half is 0x40, the number the $FileHandle
        // entry carries.
        fileLow = NextDuplicateLow();
        file = OpenFile();
        ASSERT_NE(file, nullptr);
    }
    // Both references go before the base class releases the client and checks for leftover
    // objects. The null checks matter when SetUp stopped early, since TearDown still runs then.
    void TearDown() override {
        if (values != nullptr) values->Release();
        if (file != nullptr) file->Release();
        FileFixture::TearDown();
    }
    // A value set of a query of no names: the identity entries alone.
    IAttrValueSet* Empty() {
        IAttrValueSet* v = nullptr;
        // This query sends nothing to the device, so it needs no pushed answer and the first
        // update is the second call recorded.
        EXPECT_EQ(file->Query(0, nullptr, 0, &v), kOk);
        return v;
    }
    NameBag& BagOf(IAttrValueSet* v) { return static_cast<AttrValueSet*>(v)->bag(); }

    IAttrFile* file = nullptr;
    IAttrValueSet* values = nullptr;
    std::uint32_t fileLow = 0;
};

TEST_F(FileUpdate, SendsTheWholeValueSetWithItsFlagsLast) {
    values = Empty();
    ASSERT_EQ(values->SetQword(ATTR_TEXT("Size"), 0x0102030405060708), kOk);
    ASSERT_EQ(values->SetString(ATTR_TEXT("Color"), ATTR_TEXT("blue")), kOk);
    EXPECT_EQ(file->Update(values, 0x11), kOk);
    ASSERT_EQ(device.calls().size(), 2u);  // the open request, then this
    const FakeDevice::Call& first = device.calls().back();
    EXPECT_EQ(first.code, IOCTL_ATTR_UPDATE_VALUES);
    EXPECT_EQ(first.offered, 4u);
    std::vector<WireEntry> expected = Identity(fileLow);
    expected.push_back(WireQword(u"Size", 0x0102030405060708));
    expected.push_back(WireString(u"Color", u"blue"));
    expected.push_back(WireDword(u"$UpdateFlags", 0x11));
    // Compares the whole request, header included. MaxItemSize is 12 here, the bytes of "client",
    // since a string counts without its length field and Size and "blue" take 8 each.
    EXPECT_EQ(first.input, WireBag(expected));

    // The flags stay in the value set; the next update replaces them in place,
    // ahead of a value written after the first update.
    ASSERT_EQ(values->SetQword(ATTR_TEXT("Later"), 3), kOk);
    EXPECT_EQ(file->Update(values, 0x22), kOk);
    // back() is still the flags entry only because Later is appended afterwards.
    expected.back() = WireDword(u"$UpdateFlags", 0x22);
    expected.push_back(WireQword(u"Later", 3));
    EXPECT_EQ(device.calls().back().input, WireBag(expected));
}

TEST_F(FileUpdate, EntriesFromTheReplyKeepTheDriversModifiedFlags) {
    const std::vector<WireEntry> reply = {WireQword(u"Kept", 1, false), WireQword(u"Changed", 2, false),
                                          WireDword(u"$ReturnCode", 0)};
    device.PushSuccess(WireBag(reply));
    const attr_char16* names[] = {ATTR_TEXT("Kept"), ATTR_TEXT("Changed")};
    ASSERT_EQ(file->Query(2, names, 0, &values), kOk);
    ASSERT_EQ(values->SetQword(ATTR_TEXT("Changed"), 20), kOk);
    EXPECT_EQ(file->Update(values, 0), kOk);
    // Entries read from a reply raise MaxItemSize by their whole wire size, not by the value
    // alone. $ReturnCode takes 2 + 22 + 1 + 4 = 29 bytes, Changed 25 and Kept 19, so 29 stays in
    // the header although $ReturnCode itself is not sent on.
    std::uint32_t largest = 0;
    for (const WireEntry& e : reply) largest = std::max(largest, e.size());
    std::vector<WireEntry> expected = {WireQword(u"Kept", 1, false), WireQword(u"Changed", 20)};
    for (const WireEntry& e : Identity(fileLow)) expected.push_back(e);
    expected.push_back(WireDword(u"$UpdateFlags", 0));
    EXPECT_EQ(device.calls().back().input, WireBag(expected, largest));
}

TEST_F(FileUpdate, GoesThroughAReadWriteHandleOpenedOnce) {
    values = Empty();
    ASSERT_EQ(device.opens().size(), 1u);
    EXPECT_EQ(file->Update(values, 0), kOk);
    ASSERT_EQ(device.opens().size(), 2u);
    EXPECT_EQ(device.opens()[1].access, 3u);
    EXPECT_EQ(device.calls().back().access, 3u);
    EXPECT_EQ(device.closes(), 1);  // the read-only handle
    // The second update and the query after it reuse the read-write handle, so the open count
    // stays at 2.
    EXPECT_EQ(file->Update(values, 0), kOk);
    const attr_char16* names[] = {ATTR_TEXT("v")};
    device.PushSuccess(WireBag({WireDword(u"$ReturnCode", 0)}));
    IAttrValueSet* queried = nullptr;
    ASSERT_EQ(file->Query(1, names, 0, &queried), kOk);
    queried->Release();
    EXPECT_EQ(device.calls().back().access, 3u);
    EXPECT_EQ(device.opens().size(), 2u);
}

TEST_F(FileUpdate, FailedReopenForWritingKeepsTheFlagsAndTheReadOnlyHandle) {
    values = Empty();
    device.FailNextOpen(5);
    const std::size_t calls = device.calls().size();
    // System error 5 comes back as 0x80070000 plus 5. The flags entry is written before the handle
    // is requested, so it holds 9 although no request was sent.
    EXPECT_EQ(file->Update(values, 9), static_cast<ResultCode>(0x80070005));
    EXPECT_EQ(device.calls().size(), calls);
    std::uint32_t flags = 0;
    TestName key(u"$UpdateFlags");
    EXPECT_EQ(BagOf(values).GetDword(key, &flags), kOk);
    EXPECT_EQ(flags, 9u);
    // Queries still work through the read-only handle.
    device.PushSuccess(WireBag({WireDword(u"$ReturnCode", 0)}));
    const attr_char16* names[] = {ATTR_TEXT("v")};
    IAttrValueSet* queried = nullptr;
    ASSERT_EQ(file->Query(1, names, 0, &queried), kOk);
    queried->Release();
    EXPECT_EQ(device.calls().back().access, 1u);
}

// Status 0 and 262 have results of their own; another status comes back with 0x10000000 added, so
// 0x105 gives 0x10000105 and 0xC0000022 gives 0xD0000022. Bytes the driver leaves out count as
// zero: 06 01 reads as 262, and an empty answer as 0.
TEST_F(FileUpdate, TheStatusWhateverNumberOfBytesComesBack) {
    struct Case {
        const char* what;
        FakeDevice::Answer answer;
        ResultCode expected;
        const TracePoint* point;
        std::uint32_t tracedValue;
    } cases[] = {
        {"no bytes", {0, {}, std::nullopt}, kOk, &trace_points::FileUpdateStatusOk, 0},
        {"status 0", {0, {0, 0, 0, 0}, std::nullopt}, kOk, &trace_points::FileUpdateStatusOk, 0},
        {"status 262", {0, {0x06, 0x01, 0, 0}, std::nullopt}, kPartial, &trace_points::FileUpdateStatusPartial, 0},
        {"262 in two bytes", {0, {0x06, 0x01}, std::nullopt}, kPartial, &trace_points::FileUpdateStatusPartial, 0},
        {"a success status", {0, {0x05, 0x01, 0, 0}, std::nullopt}, 0x10000105, &trace_points::FileUpdateStatusOther,
         0x105},
        {"an error status", {0, {0x22, 0, 0, 0xC0}, std::nullopt}, static_cast<ResultCode>(0xD0000022),
         &trace_points::FileUpdateStatusOther, 0xC0000022},
        {"the call fails", {5, {}, std::nullopt}, static_cast<ResultCode>(0x80070005),
         &trace_points::FileUpdateRequestFailed, 5},
        {"the call fails with more data", {234, {0x00, 0x10, 0, 0}, std::nullopt}, kMoreData,
         &trace_points::FileUpdateRequestFailed, 234},
    };
    values = Empty();
    platform::Handle* slot = nullptr;
    // Opens the read-write handle ahead of the loop, so that each row covers only the update
    // request and its trace.
    ASSERT_EQ(client->GetDeviceHandle(DeviceAccess::ReadWrite, &slot), kOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceRecorder trace;
        device.Push(c.answer);
        const std::size_t calls = device.calls().size();
        EXPECT_EQ(file->Update(values, 0), c.expected);
        EXPECT_EQ(device.calls().size(), calls + 1);  // exactly one call, never a retry
        EXPECT_EQ(trace.events().size(), 1u);
        const auto event = trace.Only(*c.point);
        if (c.point->args[0] == TraceArgKind::Dword) {
            EXPECT_EQ(event.Dword(0), c.tracedValue);
        }
    }
}

// A device-control call that fails and reports no error.
bool FailWithoutError(platform::Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                      std::uint32_t* returned) {
    *returned = 0;
    platform::System().SetLastError(0);
    return false;
}

TEST_F(FileUpdate, AFailedCallWithoutAnErrorIsStillAFailure) {
    values = Empty();
    platform::Handle* slot = nullptr;
    ASSERT_EQ(client->GetDeviceHandle(DeviceAccess::ReadWrite, &slot), kOk);
    platform::ScopedSystemCall<&platform::SystemCalls::DeviceIoControl> failing(&FailWithoutError);
    // An error of 0 converted as it stands could pass for success, so the update reports 31 (0x1F)
    // in the 0x80070000 form instead.
    EXPECT_EQ(file->Update(values, 0), static_cast<ResultCode>(0x8007001F));
}

TEST_F(FileUpdate, RefusesAnythingButThisLibrarysValueSet) {
    // foreign hands out answer, a different object, when it is asked what it is. Update must check
    // what it gets back and release that reference when it refuses.
    ForeignValueSet answer(nullptr);
    ForeignValueSet foreign(&answer);

    IAttrString* string = nullptr;
    {
        Text text;
        ASSERT_EQ(text.Assign(ATTR_TEXT("x")), kOk);
        string = CreateAttrString(text);
        ASSERT_NE(string, nullptr);
    }
    IAttrCatalog* catalog = nullptr;
    ASSERT_EQ(client->OpenCatalog(ClientName(), &catalog), kOk);
    IAttrDefinition* definition = nullptr;
    ASSERT_EQ(catalog->CreateDefinition(&definition), kOk);
    // A value set of this library, but one no query made: it names no file.
    AttrValueSet* unnamed = MakeReferenced<AttrValueSet>();
    ASSERT_NE(unnamed, nullptr);

    // The casts keep the address and change only the static type, so Update receives objects whose
    // methods belong to other interfaces. It has to settle what the object is before it calls a
    // method of a value set.
    struct Case {
        const char* what;
        IAttrValueSet* candidate;
    } cases[] = {
        {"null", nullptr},
        {"another library's object", &foreign},
        {"a string object", reinterpret_cast<IAttrValueSet*>(string)},
        {"a catalog", reinterpret_cast<IAttrValueSet*>(catalog)},
        {"a definition", reinterpret_cast<IAttrValueSet*>(definition)},
        {"a value set without a file", unnamed},
    };
    // The client has only its read-only handle at this point, so an unchanged open count shows
    // that the refusal comes before any reopen for writing.
    const std::size_t opens = device.opens().size();
    const std::size_t calls = device.calls().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(file->Update(c.candidate, 0), kInvalidArg);
    }
    EXPECT_EQ(foreign.refs, 1);
    EXPECT_EQ(answer.refs, 1);  // the reference its answer carried went back
    // The flags entry is not written either: a set that names no file is refused before its bag
    // changes.
    EXPECT_EQ(unnamed->bag().Count(), 0u);
    EXPECT_EQ(device.opens().size(), opens);
    EXPECT_EQ(device.calls().size(), calls);
    unnamed->Release();
    definition->Release();
    EXPECT_EQ(catalog->Release(), 0);
    EXPECT_EQ(string->Release(), 0);
}

TEST_F(FileUpdate, AnotherFilesValueSetTravelsThroughThisFilesClient) {
    AttrClient* otherClient = MakeReferenced<AttrClient>();
    ASSERT_NE(otherClient, nullptr);
    device.PushU32(0xBEEF);
    const std::uint32_t otherLow = NextDuplicateLow();
    IAttrFile* other = nullptr;
    ASSERT_EQ(otherClient->OpenFile(ATTR_TEXT("other"), kCallerHandle, &other), kOk);
    IAttrValueSet* foreignValues = nullptr;
    ASSERT_EQ(other->Query(0, nullptr, 0, &foreignValues), kOk);

    EXPECT_EQ(file->Update(foreignValues, 4), kOk);
    const FakeDevice::Call& call = device.calls().back();
    platform::Handle* mine = nullptr;
    // The update has already opened this handle, so comparing it shows which client carried the
    // request, even though the bag names the other file.
    ASSERT_EQ(client->GetDeviceHandle(DeviceAccess::ReadWrite, &mine), kOk);
    EXPECT_EQ(call.handle, *mine);
    EXPECT_EQ(call.input, WireBag({WireString(u"$ClientName", u"other"), WireDword(u"$FileHandle", otherLow),
                                   WireDword(u"$TxnId", 0xBEEF), WireDword(u"$UpdateFlags", 4)}));
    foreignValues->Release();
    other->Release();
    otherClient->Release();
}

TEST_F(FileUpdate, RequestsUpTo2048BytesStayInTheFrame) {
    values = Empty();
    // 24 is the 12-unit name $UpdateFlags in bytes, and 7 is its length field, type byte and
    // 4-byte value. The empty set takes 103 bytes with its 16-byte header, so base is 134 and the
    // data is 1907 bytes for 2048 and 1908 for 2049.
    const std::uint32_t base = BagOf(values).SerializedSize() + 24 + 7;  // with $UpdateFlags
    // A binary value under a 1-unit name costs 2 + 2 + 1 + 2 bytes besides its data.
    for (std::uint32_t size : {2048u, 2049u}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> data(size - base - 7, 0x42);
        ASSERT_EQ(values->SetBinary(ATTR_TEXT("b"), data.data(), static_cast<std::uint32_t>(data.size())), kOk);
        ASSERT_EQ(file->Update(values, 0), kOk);  // the flags entry now exists
        ASSERT_EQ(BagOf(values).SerializedSize(), size);
        // Counting starts after an update that made the flags entry. The second update only
        // replaces its value, so the one allocation left to see is the request buffer.
        FaultAllocator allocator;
        ASSERT_EQ(file->Update(values, 0), kOk);
        EXPECT_EQ(device.calls().back().input.size(), size);
        if (size == 2048) {
            EXPECT_EQ(allocator.allocations(), 0u);
        } else {
            EXPECT_EQ(allocator.sizes(), std::vector<std::size_t>{2049});
        }
    }
}

TEST_F(FileUpdate, EveryAllocationFailing) {
    values = Empty();
    std::vector<unsigned char> data(3000, 0x42);  // beyond the inline storage
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        if (big) {
            ASSERT_EQ(values->SetBinary(ATTR_TEXT("big"), data.data(), 3000), kOk);
        }
        const auto objects = LiveObjectCount().load();
        // The walk repeats the update with a later allocation failing each time, until a run meets
        // no failure, and returns the number of points it found.
        const auto points = WalkAllocationFailures([&](FaultAllocator& allocator) {
            const ResultCode r = file->Update(values, 1);
            EXPECT_EQ(r, allocator.failures() > 0 ? kOutOfMemory : kOk);
            EXPECT_EQ(LiveObjectCount().load(), objects);
            // The flags entry stays in the value set; take it out so that every
            // run starts from the same bag and the walk's leak check holds.
            TestName key(u"$UpdateFlags");
            // The entry is missing when its own allocation failed and present when the heap block
            // failed after it; either way the next run has to allocate it again.
            BagOf(values).Remove(key);
        });
        // Without the 3000 bytes the request fits in the frame, which leaves the flags entry as
        // the single point.
        EXPECT_EQ(points, big ? 2u : 1u);  // the flags entry, and the heap block
    }
}

}  // namespace
}  // namespace attrclient
