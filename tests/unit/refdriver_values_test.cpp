// The engine's value requests over the in-memory stores: opening a file,
// queries, updates, the flags, the identity check and the reply-size rule.
#include "refdriver_engine_fixture.h"

#include "refdriver/transaction_id.h"
#include "refdriver/value_sink_calls.h"
#include "support/fault_allocator.h"

#include <cstring>
#include <string>
#include <vector>

namespace attrclient::refdriver::testing {
namespace {

using attrclient::testing::FaultAllocator;
using attrclient::testing::WalkAllocationFailures;

constexpr std::uint32_t kQuery = protocol::IOCTL_ATTR_QUERY_VALUES;
constexpr std::uint32_t kUpdate = protocol::IOCTL_ATTR_UPDATE_VALUES;
constexpr std::uint32_t kOpen = protocol::IOCTL_ATTR_OPEN_FILE;

// Copies the bytes out with memcpy, so the buffer needs no alignment. A short answer is recorded
// as a test failure and read as 0. The check is an EXPECT because an ASSERT returns without a
// value and cannot stand in a function that returns one.
std::uint32_t U32At(const Bytes& bytes) {
    std::uint32_t value = 0;
    EXPECT_GE(bytes.size(), 4u);
    if (bytes.size() >= 4) std::memcpy(&value, bytes.data(), 4);
    return value;
}

// Handles 10 and 11 name one file and 20 another. The other tests rely on that: they write through
// one handle and read through the other, or use 20 as the file that must stay untouched.
TEST_F(EngineTest, OpenFileGivesOneTransactionIdPerFile) {
    const std::uint32_t first = Open(10);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(Open(11), first) << "two handles of one file";
    EXPECT_NE(Open(20), first);
}

// The input must be exactly four bytes, one handle, so a byte less and a byte more are both
// refused. The two output cases send the good handle 10, which leaves the size of the output as
// the only reason to refuse.
TEST_F(EngineTest, OpenFileRefusesWhatItCannotAnswer) {
    struct Case {
        const char* what;
        Bytes input;
        std::uint32_t offered;
        std::uint32_t error;
    } cases[] = {
        {"3-byte input", Bytes(3, 0), 4, kErrorInvalidParameter},
        {"5-byte input", Bytes(5, 0), 4, kErrorInvalidParameter},
        {"unknown handle", U32Bytes(99), 4, kErrorInvalidHandle},
        {"output of 3 bytes", U32Bytes(10), 3, kErrorInsufficientBuffer},
        {"no output", U32Bytes(10), 0, kErrorInsufficientBuffer},
    };
    for (const Case& c : cases) {
        const Answer answer = Call(kOpen, c.input, c.offered);
        EXPECT_EQ(answer.error, c.error) << c.what;
        // A refused call hands back no bytes at all, not even a partial transaction id.
        EXPECT_TRUE(answer.bytes.empty()) << c.what;
    }
}

TEST_F(EngineTest, CodesAreCheckedAgainstTheAccessOfTheHandle) {
    // A read-only handle may send the read codes (they fail here for their
    // input, not for access) but not the write codes.
    for (std::uint32_t code : {protocol::IOCTL_ATTR_UPDATE_VALUES, protocol::IOCTL_ATTR_STORE_DEFINITION})
        EXPECT_EQ(Call(code, QueryOf(10).bytes(), 4, kReadOnly).error, kErrorAccessDenied) << std::hex << code;
    // Only the access error is ruled out here. The same four bytes go to codes that expect
    // different inputs, so which other result each code gives is left open.
    for (std::uint32_t code : {protocol::IOCTL_ATTR_OPEN_FILE, protocol::IOCTL_ATTR_QUERY_VALUES,
                               protocol::IOCTL_ATTR_GET_DEFINITION, protocol::IOCTL_ATTR_ENUM_DEFINITIONS})
        EXPECT_NE(Call(code, U32Bytes(10), 4, kReadOnly).error, kErrorAccessDenied) << std::hex << code;
    // A function number the engine does not serve gets an error of its own, distinct from the one
    // for a handle with too little access.
    EXPECT_EQ(Call(protocol::ControlCode(0x807, protocol::kReadAccess), {}, 4).error, kErrorInvalidFunction);
}

TEST_F(EngineTest, QueryHandsBackWhatWasWrittenWithClearFlags) {
    ASSERT_EQ(Update(UpdateOf(10)
                         .String(u"Title", u"Notes")
                         .Qword(u"Size", 0x1122334455667788ull)
                         .Binary(u"Thumb", {1, 2, 3})
                         .Dword(u"Count", 7)),
              kStatusSuccess);
    // Through the other handle of the same file.
    ReplyBag reply = Query(QueryOf(11), {u"Title", u"Size", u"Thumb", u"Count"});
    // The reads below go by type, so each value must come back with the type it was written with
    // as well as its content.
    EXPECT_EQ(reply.status(), kStatusSuccess);
    EXPECT_EQ(reply.String(u"Title"), u"Notes");
    EXPECT_EQ(reply.Qword(u"Size"), 0x1122334455667788ull);
    EXPECT_EQ(reply.Binary(u"Thumb"), (Bytes{1, 2, 3}));
    EXPECT_EQ(reply.Dword(u"Count"), 7u);
    EXPECT_FALSE(reply.AnyModified());
    EXPECT_EQ(reply.bag().Count(), 5u) << "the values and $ReturnCode, nothing else";
}

TEST_F(EngineTest, QueryOfAnAbsentNameIsPartialAndKeepsTheOthers) {
    ASSERT_EQ(Update(UpdateOf(10).String(u"Title", u"Notes")), kStatusSuccess);
    ReplyBag reply = Query(QueryOf(10), {u"Title", u"Missing"});
    // A missing name does not fail the query. The status tells the caller that something is
    // absent, and the values that were found still travel in the same reply.
    EXPECT_EQ(reply.status(), kStatusSomeAbsent);
    EXPECT_EQ(reply.String(u"Title"), u"Notes");
    EXPECT_FALSE(reply.Has(u"Missing"));
    // Values of another file or another client name are not this file's.
    EXPECT_EQ(Query(QueryOf(20), {u"Title"}).status(), kStatusSomeAbsent);
    EXPECT_EQ(Query(QueryOf(10, 0, u"other"), {u"Title"}).status(), kStatusSomeAbsent);
}

TEST_F(EngineTest, ALargeRequestIsReadAsASmallOneIs) {
    // More entries than are searched without a table, on both sides.
    Request update = UpdateOf(10);
    Request query = QueryOf(10);
    // The last letter runs from 'A' (65) to 65 + 39 = 104, which is 'h', so NameA (0) and Namea
    // (32) are both among the forty. The count of 41 and the value 0 for NameA hold only if names
    // that differ just in case are kept apart.
    for (char16_t n = 0; n < 40; ++n) {
        const std::u16string name = std::u16string(u"Name") + char16_t(u'A' + n);
        update.Dword(name, n);
        // The query carries a one-byte entry for each name it asks for. The content of that entry
        // is a filler, and the reply gives the stored dword under the same name.
        query.Byte(name, 1);
    }
    ASSERT_EQ(Update(std::move(update)), kStatusSuccess);
    // The output is given a size of its own, with ample room for forty entries, so the size rule
    // plays no part in this test.
    const Answer answer = Call(kQuery, query.bytes(), 8192);
    ASSERT_EQ(answer.error, 0u);
    ReplyBag reply(answer.bytes);
    EXPECT_EQ(reply.status(), kStatusSuccess);
    EXPECT_EQ(reply.bag().Count(), 41u);
    EXPECT_EQ(reply.Dword(u"NameA"), 0u);
    EXPECT_EQ(reply.Dword(std::u16string(u"Name") + char16_t(u'A' + 39)), 39u);
}

// The transaction id stands for a file, and the handle must name that same file. Both halves are
// valid on their own here, so only a comparison of the two can refuse the request.
TEST_F(EngineTest, RequestsWhoseHandleAndTransactionNameDifferentFilesAreRefused) {
    ASSERT_EQ(Update(UpdateOf(10).String(u"Title", u"Notes")), kStatusSuccess);
    const std::uint32_t txnOfFile1 = Open(10);

    Request query;
    // The id belongs to the file of handle 10, while handle 20 is open on the other file.
    query.String(u"$ClientName", kClient).Dword(u"$TxnId", txnOfFile1).Dword(u"$FileHandle", 20);
    query.Dword(u"$QueryFlags", 0).Dword(u"$NumAttrs", 1).Byte(u"Title", 1);
    ReplyBag reply(Call(kQuery, query.bytes()).bytes);
    EXPECT_EQ(reply.status(), kStatusInvalidHandle);
    EXPECT_EQ(reply.bag().Count(), 1u) << "nothing but the status";

    Request update;
    update.String(u"$ClientName", kClient).Dword(u"$FileHandle", 20).Dword(u"$TxnId", txnOfFile1);
    // The refusal has to come before the write. The two queries that follow look at both files,
    // because a value could have landed on the file of the handle or on the file of the id.
    EXPECT_EQ(Update(update.String(u"Title", u"Overwritten")), kStatusInvalidHandle);
    EXPECT_EQ(Query(QueryOf(20), {u"Title"}).status(), kStatusSomeAbsent) << "file 2 untouched";
    EXPECT_EQ(Query(QueryOf(10), {u"Title"}).String(u"Title"), u"Notes") << "file 1 untouched";

    // A handle that names no file at all.
    Request unknown;
    unknown.String(u"$ClientName", kClient).Dword(u"$TxnId", txnOfFile1).Dword(u"$FileHandle", 77);
    unknown.Dword(u"$QueryFlags", 0).Dword(u"$NumAttrs", 1).Byte(u"Title", 1);
    EXPECT_EQ(ReplyBag(Call(kQuery, unknown.bytes()).bytes).status(), kStatusInvalidHandle);
}

TEST_F(EngineTest, IdentityEntriesAndFlagsMustBeThereAndKnown) {
    const std::uint32_t txn = Open(10);
    struct Case {
        const char* what;
        std::u16string_view drop;       // entry left out
        std::u16string_view retype;     // entry sent as a qword instead
        std::uint32_t flags;
    } cases[] = {
        {"no client name", u"$ClientName", u"", 0},
        {"no transaction id", u"$TxnId", u"", 0},
        {"no file handle", u"$FileHandle", u"", 0},
        {"no flags", u"$QueryFlags", u"", 0},
        {"file handle a qword", u"", u"$FileHandle", 0},
        {"a flag bit of no meaning", u"", u"", 0x8},
        {"a high flag bit", u"", u"", 0x80000000},
    };
    for (const Case& c : cases) {
        Request query;
        query.String(u"$ClientName", kClient).Dword(u"$TxnId", txn).Dword(u"$FileHandle", 10);
        query.Dword(u"$QueryFlags", c.flags).Dword(u"$NumAttrs", 1).Byte(u"Title", 1);
        if (!c.drop.empty()) query.Remove(c.drop);
        if (!c.retype.empty()) query.Qword(c.retype, 10);
        EXPECT_EQ(ReplyBag(Call(kQuery, query.bytes()).bytes).status(), kStatusInvalidParameter) << c.what;
    }
    EXPECT_EQ(Update(UpdateOf(10).String(u"Title", u"x"), 0x4), kStatusInvalidParameter);
    Request noFlags = UpdateOf(10);
    noFlags.String(u"Title", u"x");
    EXPECT_EQ(U32At(Call(kUpdate, noFlags.bytes(), 4).bytes), kStatusInvalidParameter);
}

// An entry's modified flag decides whether it is written. Kept is sent with different content but
// a clear flag, so the stored "old" must survive; Changed is set again after the flags were
// cleared, so its new content must win.
TEST_F(EngineTest, UpdateWritesModifiedValuesOnly) {
    ASSERT_EQ(Update(UpdateOf(10).String(u"Kept", u"old").String(u"Changed", u"old")), kStatusSuccess);
    // As a value set from a query holds them: the reply's entries with clear
    // flags, then the identity entries and what the caller wrote.
    Request update;
    // Unmodified clears the flags of the entries present so far, so it has to come before the
    // identity entries and the new values.
    update.String(u"Kept", u"stale copy").String(u"Changed", u"stale copy").Unmodified();
    // These entries are added after the flags were cleared, just as the real changes are. The
    // engine must therefore leave them out by their names and cannot rely on their flags.
    update.String(u"$ClientName", kClient).Dword(u"$FileHandle", 10).Dword(u"$TxnId", Open(10));
    update.String(u"Changed", u"new").Binary(u"Added", {9});
    ASSERT_EQ(Update(update), kStatusSuccess);

    // A listing does not look at the names asked for, so "x" only fills the place of one.
    ReplyBag all = Query(QueryOf(10, kQueryAllValues), {u"x"});
    EXPECT_EQ(all.status(), kStatusSuccess);
    EXPECT_EQ(all.String(u"Kept"), u"old");
    EXPECT_EQ(all.String(u"Changed"), u"new");
    EXPECT_EQ(all.Binary(u"Added"), Bytes{9});
    // Kept, Changed, Added and the status make four.
    EXPECT_EQ(all.bag().Count(), 4u) << "no reserved key was stored as a value";
}

TEST_F(EngineTest, RemoveFlagRemovesTheModifiedValues) {
    ASSERT_EQ(Update(UpdateOf(10).String(u"A", u"a").String(u"B", u"b").String(u"C", u"c")), kStatusSuccess);
    // With the remove flag only the names count: A was stored as a string and is removed by an
    // empty binary entry. Removing a name that was not stored is no error, and it does not stop
    // the removal of the others.
    ASSERT_EQ(Update(UpdateOf(10).Binary(u"A", {}).Binary(u"Absent", {}), kUpdateRemoveValues), kStatusSuccess);
    ReplyBag all = Query(QueryOf(10, kQueryAllValues), {u"x"});
    EXPECT_FALSE(all.Has(u"A"));
    EXPECT_TRUE(all.Has(u"B"));
    EXPECT_TRUE(all.Has(u"C"));
}

// A listing is bounded by both the file and the client name. The other two updates each differ
// from the first in one of these, so a value leaking in from either side would raise the count
// above A, B and the status.
TEST_F(EngineTest, ListingGivesEveryValueOfThatClientOnTheFile) {
    ASSERT_EQ(Update(UpdateOf(10).String(u"A", u"a").Qword(u"B", 2)), kStatusSuccess);
    ASSERT_EQ(Update(UpdateOf(10, u"other").String(u"Theirs", u"t")), kStatusSuccess);
    ASSERT_EQ(Update(UpdateOf(20).String(u"Elsewhere", u"e")), kStatusSuccess);
    ReplyBag all = Query(QueryOf(10, kQueryAllValues), {u"NotThere"});
    EXPECT_EQ(all.status(), kStatusSuccess) << "the names asked for are not looked at";
    EXPECT_EQ(all.String(u"A"), u"a");
    EXPECT_EQ(all.Qword(u"B"), 2u);
    EXPECT_EQ(all.bag().Count(), 3u);
    EXPECT_FALSE(all.AnyModified());
}

TEST_F(EngineTest, NameListingGivesEachNameUnderItsNumber) {
    ASSERT_EQ(Update(UpdateOf(10).String(u"A", u"a").Qword(u"Bee", 2)), kStatusSuccess);
    ASSERT_EQ(Update(UpdateOf(10, u"other").String(u"Theirs", u"t")), kStatusSuccess);
    // When both flags are set the listing of names wins, so the two rounds must give the same
    // reply.
    for (const std::uint32_t flags : {kQueryValueNames, kQueryValueNames | kQueryAllValues}) {
        ReplyBag names = Query(QueryOf(10, flags), {u"NotThere"});
        EXPECT_EQ(names.status(), kStatusSuccess);
        std::vector<std::u16string> listed{names.String(u"1"), names.String(u"2")};
        // The order in which the store hands on the names is not promised, so they are sorted
        // before they are compared. Only the numbering, from 1 without a gap, is fixed.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::u16string>{u"A", u"Bee"}));
        EXPECT_FALSE(names.Has(u"3"));
        EXPECT_FALSE(names.Has(u"A")) << "no value travels, only names";
        EXPECT_FALSE(names.AnyModified());
    }
}

TEST_F(EngineTest, NamesAndValuesComeInOneReply) {
    ASSERT_EQ(Update(UpdateOf(10).String(u"A", u"a").Qword(u"Bee", 2).String(u"7", u"seven")), kStatusSuccess);
    ASSERT_EQ(Update(UpdateOf(10, u"other").String(u"Theirs", u"t")), kStatusSuccess);
    for (const std::uint32_t flags : {kQueryNamesAndValues, kQueryNamesAndValues | kQueryValueNames | kQueryAllValues}) {
        ReplyBag reply = Query(QueryOf(10, flags), {u"NotThere"});
        EXPECT_EQ(reply.status(), kStatusSuccess);
        std::vector<std::u16string> listed{reply.String(u"1"), reply.String(u"2"), reply.String(u"3")};
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::u16string>{u"7", u"A", u"Bee"}));
        EXPECT_FALSE(reply.Has(u"4"));
        EXPECT_EQ(reply.String(u"A"), u"a");
        EXPECT_EQ(reply.Qword(u"Bee"), 2u);
        EXPECT_FALSE(reply.Has(u"7")) << "a name of digits only could be a listing key: listed, not carried";
        EXPECT_FALSE(reply.Has(u"Theirs"));
        EXPECT_EQ(reply.bag().Count(), 3u + 2u + 1u) << "three names, two values, the status";
        EXPECT_FALSE(reply.AnyModified());
    }
}

// An entry that cannot be a value is refused with a status, because the bag around it is sound.
// The bad entries are appended to finished bytes, as the request builder is not used to write
// them.
TEST_F(EngineTest, UpdateRefusesWhatIsNoValue) {
    // Valueless type codes exist only on the wire; the library never writes them.
    Bytes valueless = UpdateOf(10).Dword(u"$UpdateFlags", 0).bytes();
    AppendRawEntry(valueless, u"Odd", 0x85);
    EXPECT_EQ(U32At(Call(kUpdate, valueless, 4).bytes), kStatusObjectTypeMismatch);
    // An empty name is no value name.
    Bytes unnamed = UpdateOf(10).Dword(u"$UpdateFlags", 0).bytes();
    AppendRawEntry(unnamed, u"", 0x84, {1});
    EXPECT_EQ(U32At(Call(kUpdate, unnamed, 4).bytes), kStatusObjectNameInvalid);
    // One entry is the status alone, so neither refused update left a value behind.
    EXPECT_EQ(Query(QueryOf(10, kQueryAllValues), {u"x"}).bag().Count(), 1u) << "nothing was written";
}

// Input that cannot be read as a bag fails the call itself, unlike a readable request with wrong
// content, which gets a status. Queries and updates must agree on this, so each input is sent to
// both codes.
TEST_F(EngineTest, RequestsThatAreNoBagFailTheCall) {
    Bytes repeated = QueryOf(10).Byte(u"Title", 1).bytes();
    // Setting a name twice through the request builder would replace the entry, so the second
    // Title is appended as raw bytes.
    AppendRawEntry(repeated, u"Title", 0x84, {1});
    // Beyond a handful of entries the names are checked through a table.
    Request many = QueryOf(10);
    for (char16_t n = 0; n < 30; ++n) many.Byte(std::u16string(u"Name") + char16_t(u'A' + n), 1);
    Bytes repeatedAmongMany = many.bytes();
    // The thirty names end in 'A' to '^', and Q is the one at n = 16, so the repeated name matches
    // an entry in the middle of the bag and not its neighbour.
    AppendRawEntry(repeatedAmongMany, u"NameQ", 0x84, {1});
    Bytes badMagic = QueryOf(10).bytes();
    badMagic[0] = 'N';
    Bytes cut = QueryOf(10).bytes();
    // Without its last byte the final entry claims more than the input holds. The reader must
    // notice this before it reads past the end.
    cut.resize(cut.size() - 1);
    struct Case {
        const char* what;
        Bytes input;
    } cases[] = {
        {"fewer than 16 bytes", Bytes(15, 0)},
        {"wrong magic", badMagic},
        {"an entry cut short", cut},
        {"a name given twice", repeated},
        {"a name given twice among many", repeatedAmongMany},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(kQuery, c.input).error, kErrorInvalidParameter) << c.what;
        EXPECT_EQ(Call(kUpdate, c.input, 4).error, kErrorInvalidParameter) << c.what;
    }
}

// A caller can ask once with a guess, read the needed size from the four bytes it gets back, and
// ask again. For that the size must be exact: one byte less still fails, and the named size
// succeeds and is filled completely.
TEST_F(EngineTest, AReplyThatDoesNotFitNamesTheSizeItNeeds) {
    ASSERT_EQ(Update(UpdateOf(10).Binary(u"Big", Bytes(3000, 0x5A))), kStatusSuccess);
    const Bytes request = QueryOf(10).Byte(u"Big", 1).bytes();

    // The value alone takes 3000 bytes, so 2048 cannot hold the reply but has room for the four
    // bytes of the size.
    const Answer first = Call(kQuery, request, 2048);
    EXPECT_EQ(first.error, kErrorMoreData);
    ASSERT_EQ(first.bytes.size(), 4u);
    const std::uint32_t needed = U32At(first.bytes);
    EXPECT_GT(needed, 3000u);

    EXPECT_EQ(Call(kQuery, request, needed - 1).error, kErrorMoreData);
    const Answer exact = Call(kQuery, request, needed);
    EXPECT_EQ(exact.error, 0u);
    EXPECT_EQ(exact.bytes.size(), needed);
    EXPECT_EQ(ReplyBag(exact.bytes).Binary(u"Big"), Bytes(3000, 0x5A));

    // Too small even for the size: nothing can be said but that.
    const Answer tiny = Call(kQuery, request, 3);
    EXPECT_EQ(tiny.error, kErrorInsufficientBuffer);
    EXPECT_TRUE(tiny.bytes.empty());
    // An update answers with a four-byte status, so three bytes are too few for it as well, even
    // though this request has no value to write.
    EXPECT_EQ(Call(kUpdate, UpdateOf(10).Dword(u"$UpdateFlags", 0).bytes(), 3).error, kErrorInsufficientBuffer);
}

// The reply is written over the request, so the engine must not need anything from the input once
// it starts to write the output.
TEST_F(EngineTest, TheOutputMayBeTheInputBuffer) {
    ASSERT_EQ(Update(UpdateOf(10).String(u"Title", u"Notes")), kStatusSuccess);
    Bytes buffer = QueryOf(10).Byte(u"Title", 1).bytes();
    // The length of the request has to be taken before the buffer grows to 1024, or the padding
    // would be passed as part of the input. The pointers are taken after the resize, which may
    // move the storage.
    const auto inputSize = static_cast<std::uint32_t>(buffer.size());
    buffer.resize(1024);
    std::uint32_t returned = 0;
    ASSERT_EQ(engine_.Handle(kQuery, kReadWrite, buffer.data(), inputSize, buffer.data(), 1024, &returned), 0u);
    buffer.resize(returned);
    EXPECT_EQ(ReplyBag(buffer).String(u"Title"), u"Notes");
}

// Store failures reach the caller as a status in a call that succeeds. Running out of memory is
// the exception and fails the call itself.
TEST_F(EngineTest, FailuresOfTheStoreBecomeStatuses) {
    struct Case {
        StoreStatus failure;
        std::uint32_t status;
    } cases[] = {
        {StoreStatus::InvalidHandle, kStatusInvalidHandle},
        {StoreStatus::AccessDenied, kStatusAccessDenied},
        {StoreStatus::NoSpace, kStatusDiskFull},
        {StoreStatus::Failed, kStatusUnsuccessful},
    };
    // Both requests are built before the first FailWith, so that building them cannot meet the
    // failure being tested.
    const Bytes query = QueryOf(10).Byte(u"Title", 1).bytes();
    const Bytes update = UpdateOf(10).String(u"Title", u"x").Dword(u"$UpdateFlags", 0).bytes();
    for (const Case& c : cases) {
        values_.FailWith(c.failure);
        EXPECT_EQ(ReplyBag(Call(kQuery, query).bytes).status(), c.status);
        EXPECT_EQ(U32At(Call(kUpdate, update, 4).bytes), c.status);
    }
    values_.FailWith(StoreStatus::NoMemory);
    EXPECT_EQ(Call(kQuery, query).error, kErrorOutOfMemory);
    EXPECT_EQ(Call(kUpdate, update, 4).error, kErrorOutOfMemory);
}

TEST(EngineMemoryTest, EveryAllocationFailureEndsAsOutOfMemoryWithNothingLeaked) {
    // The requests are built outside the seam; the stores inside the walk, so
    // that whatever they keep must be gone at its end.
    const std::uint32_t txn = TransactionIdOf(FileIdentity{0, 1, 0});
    Request update;
    update.String(u"$ClientName", u"c").Dword(u"$FileHandle", 10).Dword(u"$TxnId", txn);
    update.String(u"Title", u"Notes").Binary(u"Thumb", Bytes(300, 1)).Dword(u"$UpdateFlags", 0);
    const Bytes updateBytes = update.bytes();
    // The two rounds cover reading by name and listing, which reach the store through different
    // methods.
    for (const std::uint32_t flags : {0u, kQueryAllValues}) {
        Request query;
        query.String(u"$ClientName", u"c").Dword(u"$TxnId", txn).Dword(u"$FileHandle", 10);
        query.Dword(u"$QueryFlags", flags).Dword(u"$NumAttrs", 2).Byte(u"Title", 1).Byte(u"Thumb", 1);
        const Bytes queryBytes = query.bytes();
        const std::uint64_t points = WalkAllocationFailures([&](FaultAllocator& allocator) {
            MemoryValueStore values;
            MemoryDefinitionStore definitions;
            Engine engine(values, definitions);
            // Binding the handle allocates too and may be the step that fails. There is nothing to
            // ask the engine then, so the round ends here.
            if (!values.BindHandle(10, 1)) return;
            unsigned char out[4096];
            std::uint32_t returned = 0;
            const std::uint32_t updated = engine.Handle(kUpdate, kReadWrite, updateBytes.data(),
                                                        static_cast<std::uint32_t>(updateBytes.size()), out, 4, &returned);
            // The query runs even after a failed update, which also checks that the engine remains
            // usable. Either call may succeed or report lack of memory, but no other error is
            // accepted.
            EXPECT_TRUE(updated == 0 || updated == kErrorOutOfMemory) << updated;
            const std::uint32_t queried = engine.Handle(kQuery, kReadWrite, queryBytes.data(),
                                                        static_cast<std::uint32_t>(queryBytes.size()), out, sizeof out,
                                                        &returned);
            EXPECT_TRUE(queried == 0 || queried == kErrorOutOfMemory) << queried;
            // The reading back below is the test's own and fails nothing.
            const bool failed = allocator.failures() != 0;
            // Parsing the reply allocates as well, so the failures are switched off first. The
            // count of failures is read before that, because only a round without any can promise
            // that the update was stored.
            allocator.FailNone();
            if (failed) return;
            EXPECT_EQ(queried, 0u);
            ReplyBag parsed(Bytes(out, out + returned));
            EXPECT_EQ(parsed.status(), kStatusSuccess);
            EXPECT_EQ(parsed.String(u"Title"), u"Notes");
        });
        // Guards the test itself: a walk that met hardly any allocations would pass without having
        // tried the engine.
        EXPECT_GT(points, 5u);
    }
}

// A store whose every file holds `count` dword values "0", "1", ... (each its
// own number), handed on as the Linux store hands on what its attributes hold:
// every other one read into the sink's room, the rest handed over copied.
class CountingValueStore final : public IValueStore {
public:
    // Names are the numbers from 0, after `prefix`.
    explicit CountingValueStore(std::uint32_t count, std::u16string prefix = u"")
        : count_(count), prefix_(std::move(prefix)) {}
    StoreStatus Identify(std::uint32_t handle, FileIdentity* identity) override {
        *identity = FileIdentity{1, handle, 1};
        return StoreStatus::Ok;
    }
    StoreStatus Read(std::uint32_t, const FileIdentity&, Units, const Units*, std::uint32_t, ValueSink&) override {
        return StoreStatus::Ok;
    }
    StoreStatus ReadAll(std::uint32_t, const FileIdentity&, Units, ValueSink& sink) override {
        for (std::uint32_t number = 0; number < count_; ++number) {
            const std::u16string text = prefix_ + NameOf(number);
            const Units name{reinterpret_cast<const char16*>(text.data()), static_cast<std::uint32_t>(text.size())};
            if (const StoreStatus handed = Hand(sink, name, number); handed != StoreStatus::Ok) return handed;
        }
        return StoreStatus::Ok;
    }
    StoreStatus Write(std::uint32_t, const FileIdentity&, Units, const ValueChange*, std::uint32_t) override {
        return StoreStatus::Ok;
    }
    StoreStatus Remove(std::uint32_t, const FileIdentity&, Units, const Units*, std::uint32_t) override {
        return StoreStatus::Ok;
    }

    // Decimal digits are plain ASCII, so widening each char gives the right UTF-16 unit.
    static std::u16string NameOf(std::uint32_t number) {
        const std::string digits = std::to_string(number);
        return std::u16string(digits.begin(), digits.end());
    }

private:
    static StoreStatus Hand(ValueSink& sink, Units name, std::uint32_t number) {
        unsigned char content[1 + sizeof number];
        content[0] = static_cast<unsigned char>(kTypeDword);
        std::memcpy(content + 1, &number, sizeof number);
        if (number % 2 == 1) {
            if (unsigned char* room = sink.ReadRoom(name, sizeof content)) {
                std::memcpy(room, content, sizeof content);
                return sink.TakeRead(name, kTypeDword, sizeof number);
            }
        }
        return sink.Take(name, kTypeDword, content + 1, sizeof number);
    }

    std::uint32_t count_;
    std::u16string prefix_;
};

// A query of no names with `flags`, of a file opened for it, answered by an
// engine over `values`, with room for a large reply.
Answer QueryOfNoNames(IValueStore& values, std::uint32_t flags) {
    MemoryDefinitionStore definitions;
    Engine engine(values, definitions);
    const Answer opened = CallDriver(engine, kOpen, U32Bytes(10), 4);
    EXPECT_EQ(opened.error, 0u);
    Request request;
    request.String(u"$ClientName", u"tests").Dword(u"$TxnId", U32At(opened.bytes)).Dword(u"$FileHandle", 10);
    request.Dword(u"$QueryFlags", flags).Dword(u"$NumAttrs", 0);
    return CallDriver(engine, kQuery, request.bytes(), 1u << 20);
}

TEST(EngineListing, StopsAtTheMostValuesARequestHandlesHoweverTheyAreHandedOn) {
    for (const std::uint32_t held : {kMaxValuesPerRequest, kMaxValuesPerRequest + 1, kMaxValuesPerRequest + 7}) {
        CountingValueStore values(held);
        const Answer answer = QueryOfNoNames(values, kQueryAllValues);
        ASSERT_EQ(answer.error, 0u) << held;
        ReplyBag reply(answer.bytes);
        ASSERT_EQ(reply.parsed(), kOk);
        EXPECT_EQ(reply.status(), held > kMaxValuesPerRequest ? kStatusSomeAbsent : kStatusSuccess) << held;
        EXPECT_EQ(reply.bag().Count(), kMaxValuesPerRequest + 1) << "the values and the status; held " << held;
        // The first ones handed on are the ones kept, each with its own bytes.
        for (const std::uint32_t number : {0u, 1u, 2u, 4094u, 4095u})
            EXPECT_EQ(reply.Dword(CountingValueStore::NameOf(number)), number) << held;
        EXPECT_FALSE(reply.Has(CountingValueStore::NameOf(kMaxValuesPerRequest))) << held;
    }
}

TEST(EngineListing, NamesWithValuesStopWhereAPairNoLongerFits) {
    constexpr std::uint32_t kPairs = kMaxValuesPerRequest / 2;
    for (const std::uint32_t held : {kPairs, kPairs + 1}) {
        CountingValueStore values(held, u"v");
        const Answer answer = QueryOfNoNames(values, kQueryNamesAndValues);
        ASSERT_EQ(answer.error, 0u) << held;
        ReplyBag reply(answer.bytes);
        ASSERT_EQ(reply.parsed(), kOk);
        EXPECT_EQ(reply.status(), held > kPairs ? kStatusSomeAbsent : kStatusSuccess) << held;
        EXPECT_EQ(reply.bag().Count(), 2 * kPairs + 1) << "names, values and the status; held " << held;
        // Values read in place (odd numbers) and copied (even) are kept alike.
        for (const std::uint32_t number : {0u, 1u, kPairs - 1}) {
            std::u16string name = u"v";  // appended: literal + string trips a false -Wrestrict of GCC 12
            name += CountingValueStore::NameOf(number);
            EXPECT_EQ(reply.String(CountingValueStore::NameOf(number + 1)), name) << held;
            EXPECT_EQ(reply.Dword(name), number) << held;
        }
        EXPECT_FALSE(reply.Has(CountingValueStore::NameOf(kPairs + 1))) << held;
    }
}

}  // namespace
}  // namespace attrclient::refdriver::testing
