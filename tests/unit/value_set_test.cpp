// The value set: the rule for value names, each operation against its bag,
// its identifiers, and how the file object proves an object is one.
#include "clientdll/client/attr_value_set.h"
#include "clientdll/client/value_name.h"
#include "clientdll/component/live_objects.h"
#include "support/bag_test_helpers.h"
#include "support/fault_allocator.h"
#include "support/foreign_value_set.h"
#include "support/trace_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace attrclient {
namespace {

using namespace testing;

// A zero-terminated text of the platform's type.
std::vector<char16> Z(std::u16string_view text) { return Units(text); }

// Gives each test one referenced AttrValueSet and checks afterwards that the test gave back its
// references and left no live object behind.
class ValueSet : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before the set is created, so the set itself counts as something TearDown must see
        // gone.
        baseline_ = LiveObjectCount().load();
        values = MakeReferenced<AttrValueSet>();
        ASSERT_NE(values, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and then there is no set to
        // release.
        if (values != nullptr) {
            // Zero means the fixture held the last reference; a test that forgets to release one
            // it was given fails here. The release has to precede the count check below.
            EXPECT_EQ(values->Release(), 0);
        }
        EXPECT_EQ(LiveObjectCount().load(), baseline_);
    }
    // Goes straight to the storage, past the name rule, so tests can plant entries that callers of
    // the set could not write and look at state the set does not expose.
    NameBag& bag() { return values->bag(); }

    AttrValueSet* values = nullptr;

private:
    std::int32_t baseline_ = 0;
};

// --- CheckValueName -------------------------------------------------------------

TEST(CheckValueName, AdmitsOneToTwelveUnitsNotBeginningWithDollar) {
    struct Case {
        const char* what;
        const char16* name;  // null for a null name
        ResultCode expected;
        // True just for the kInvalidName cases; null and empty names are refused with kInvalidArg
        // and leave no trace event.
        bool traced;
    };
    const auto twelve = Z(u"abcdefghijkl");
    const auto thirteen = Z(u"abcdefghijklm");
    const auto one = Z(u"x");
    const auto dollar = Z(u"$");
    const auto reserved = Z(u"$FileHandle");
    const auto inner = Z(u"x$");
    const auto empty = Z(u"");
    const std::vector<char16> huge(70000, u'a');  // longer than a counted string can measure
    std::vector<char16> hugeZ = huge;
    hugeZ.push_back(0);
    const Case cases[] = {
        {"null", nullptr, kInvalidArg, false},
        {"empty", empty.data(), kInvalidArg, false},
        {"one unit", one.data(), kOk, false},
        {"12 units", twelve.data(), kOk, false},
        {"13 units", thirteen.data(), kInvalidName, true},
        {"a lone dollar sign", dollar.data(), kInvalidName, true},
        {"a reserved key", reserved.data(), kInvalidName, true},
        {"a dollar sign inside", inner.data(), kOk, false},
        {"longer than 32767 units", hugeZ.data(), kInvalidName, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceRecorder trace;
        CountedString measured{};
        EXPECT_EQ(CheckValueName(c.name, &measured), c.expected);
        if (c.expected == kOk) {
            // The measured string points at the caller's own text, so it is usable only while that
            // text lives. Its Length is in bytes: the 12-unit name measures 24.
            EXPECT_EQ(measured.Buffer, c.name);
            EXPECT_EQ(measured.Length, TextUnits(c.name) * 2);
        }
        if (c.traced) {
            const auto event = trace.Only(trace_points::ValueSetNameRefused);
            EXPECT_EQ(event.point->level, kLevelWarning);
            EXPECT_EQ(event.CountedLength(0), measured.Length);
            // For the 70,000-unit name, Length cannot cover the whole text, so the expected trace
            // text is cut to Length / 2 units. For the 13-unit name both sides of the minimum
            // should agree.
            const std::size_t units = std::min<std::size_t>(TextUnits(c.name), measured.Length / 2);
            EXPECT_EQ(event.CountedText(0), TraceText(c.name, c.name + units));
        } else {
            EXPECT_EQ(trace.events().size(), 0u);
        }
    }
}

// --- the operations ---------------------------------------------------------------

TEST_F(ValueSet, ArgumentChecksComeInTheirOrder) {
    // A null out or data pointer is refused before the name is looked at, so
    // even an empty or refused name gives 0x80070057 there.
    TraceRecorder trace;
    const auto bad = Z(u"$bad");
    const auto empty = Z(u"");
    // The last name is the telling one: alone it would give kInvalidName, so kInvalidArg shows
    // that the pointer was checked first.
    for (const char16* name : {static_cast<const char16*>(nullptr), empty.data(), bad.data()}) {
        EXPECT_EQ(values->GetString(name, nullptr), kInvalidArg);
        // The size of 1 matters, because a null data pointer with size 0 is a valid empty value.
        EXPECT_EQ(values->SetBinary(name, nullptr, 1), kInvalidArg);
        EXPECT_EQ(values->SetString(name, nullptr), kInvalidArg);
    }
    // A look at "$bad" would have left a refusal event, so silence confirms the name was not
    // reached.
    EXPECT_EQ(trace.events().size(), 0u);

    // Elsewhere the name comes first.
    std::uint64_t q = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(values->GetQword(bad.data(), nullptr), kInvalidName);
    EXPECT_EQ(values->GetBinary(bad.data(), nullptr, nullptr), kInvalidName);
    EXPECT_EQ(values->GetQword(empty.data(), &q), kInvalidArg);
    // One event for each of the two calls with "$bad"; the empty name is refused without one.
    EXPECT_EQ(trace.Count(trace_points::ValueSetNameRefused), 2u);

    const auto good = Z(u"good");
    // No entry called "good" exists, so kInvalidArg instead of kNotFound also places the pointer
    // check before the lookup.
    EXPECT_EQ(values->GetQword(good.data(), nullptr), kInvalidArg);
    EXPECT_EQ(values->GetBinary(good.data(), nullptr, nullptr), kInvalidArg);
    size = 4;
    // A null buffer is accepted only together with size 0, as a question about the size; claiming
    // 4 bytes behind it is an error.
    EXPECT_EQ(values->GetBinary(good.data(), nullptr, &size), kInvalidArg);
    EXPECT_EQ(bag().Count(), 0u);
}

TEST_F(ValueSet, EveryOperationRefusesTheSameNames) {
    const auto thirteen = Z(u"abcdefghijklm");
    const auto dollar = Z(u"$");
    const auto empty = Z(u"");
    const auto text = Z(u"t");
    const unsigned char data[1] = {1};
    IAttrString* string = nullptr;
    std::uint64_t q = 0;
    std::uint32_t size = 1;
    unsigned char buffer[1];
    // The other arguments are valid in each call, which leaves the name as the sole reason for a
    // refusal.
    const std::function<ResultCode(const char16*)> operations[] = {
        [&](const char16* n) { return values->GetBinary(n, buffer, &size); },
        [&](const char16* n) { return values->GetString(n, &string); },
        [&](const char16* n) { return values->GetQword(n, &q); },
        [&](const char16* n) { return values->SetBinary(n, data, 1); },
        [&](const char16* n) { return values->SetString(n, text.data()); },
        [&](const char16* n) { return values->SetQword(n, 1); },
    };
    for (const auto& operation : operations) {
        EXPECT_EQ(operation(nullptr), kInvalidArg);
        EXPECT_EQ(operation(empty.data()), kInvalidArg);
        EXPECT_EQ(operation(thirteen.data()), kInvalidName);
        EXPECT_EQ(operation(dollar.data()), kInvalidName);
    }
    // None of the refused Sets left an entry behind.
    EXPECT_EQ(bag().Count(), 0u);
    EXPECT_EQ(string, nullptr);
    // Exists has no result code to report a bad name with, so it answers false.
    for (const char16* n : {static_cast<const char16*>(nullptr), empty.data(), thirteen.data(), dollar.data()})
        EXPECT_FALSE(values->Exists(n));
}

TEST_F(ValueSet, ReservedEntriesAreOutOfTheCallersReach) {
    TestName txn(u"$TxnId");
    // Planted through the bag, since the set's own SetQword would refuse the name.
    ASSERT_EQ(bag().SetQword(txn, 5), kOk);
    const auto name = Z(u"$TxnId");
    std::uint64_t q = 0;
    EXPECT_FALSE(values->Exists(name.data()));
    EXPECT_EQ(values->GetQword(name.data(), &q), kInvalidName);
    EXPECT_EQ(values->SetQword(name.data(), 6), kInvalidName);
    // Still 5, so the refused Set did not write its 6.
    ASSERT_EQ(bag().GetQword(txn, &q), kOk);
    EXPECT_EQ(q, 5u);
}

TEST_F(ValueSet, ValuesRoundTripAndTypesAreKeptApart) {
    const auto bin = Z(u"bin");
    const auto str = Z(u"str");
    const auto num = Z(u"num");
    const auto upper = Z(u"NUM");
    const auto text = Z(u"hello");
    const unsigned char data[3] = {7, 8, 9};
    ASSERT_EQ(values->SetBinary(bin.data(), data, 3), kOk);
    ASSERT_EQ(values->SetString(str.data(), text.data()), kOk);
    ASSERT_EQ(values->SetQword(num.data(), 0x1122334455667788), kOk);
    EXPECT_TRUE(values->Exists(num.data()));
    EXPECT_FALSE(values->Exists(upper.data()));  // names differ by case

    std::uint64_t q = 0;
    EXPECT_EQ(values->GetQword(num.data(), &q), kOk);
    EXPECT_EQ(q, 0x1122334455667788u);
    EXPECT_EQ(values->GetQword(upper.data(), &q), kNotFound);

    unsigned char buffer[8] = {};
    // Size goes in as the room available and comes out as the room needed: 2 is too small for
    // three bytes, so the call gives kMoreData and 3, and copies nothing, not even the part that
    // would fit.
    std::uint32_t size = 2;
    EXPECT_EQ(values->GetBinary(bin.data(), buffer, &size), kMoreData);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buffer[0], 0);
    size = sizeof buffer;
    EXPECT_EQ(values->GetBinary(bin.data(), buffer, &size), kOk);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buffer[2], 9);
    // Size 0 with a null buffer is how a caller learns how much to allocate.
    size = 0;
    EXPECT_EQ(values->GetBinary(bin.data(), nullptr, &size), kMoreData);
    EXPECT_EQ(size, 3u);

    IAttrString* string = nullptr;
    ASSERT_EQ(values->GetString(str.data(), &string), kOk);
    ASSERT_NE(string, nullptr);
    // The length is in units and leaves out the terminator.
    EXPECT_EQ(string->GetLength(), 5);
    EXPECT_EQ(TraceText(string->GetBuffer()), TraceText(text.data()));
    string->Release();

    // Another type's reader.
    string = nullptr;
    size = sizeof buffer;
    EXPECT_EQ(values->GetBinary(str.data(), buffer, &size), kTypeMismatch);
    EXPECT_EQ(values->GetString(bin.data(), &string), kTypeMismatch);
    EXPECT_EQ(string, nullptr);
    EXPECT_EQ(values->GetQword(str.data(), &q), kTypeMismatch);
    TestName dword(u"dw");
    // The set has no dword setter, so the bag has to supply the entry.
    ASSERT_EQ(bag().SetDword(dword, 1), kOk);  // as a driver may send
    const auto dw = Z(u"dw");
    EXPECT_TRUE(values->Exists(dw.data()));
    // Exists looks at the name alone, but a dword is not widened for a qword reader.
    EXPECT_EQ(values->GetQword(dw.data(), &q), kTypeMismatch);

    // Every Set leaves the entry modified.
    bag().ClearModified();
    // The flags were just cleared, so a modified entry below can only be the work of this call.
    ASSERT_EQ(values->SetQword(num.data(), 1), kOk);
    TestName numName(u"num");
    EXPECT_TRUE(bag().IsModified(numName));
}

TEST_F(ValueSet, SetReplacesInPlace) {
    const auto a = Z(u"a");
    const auto b = Z(u"b");
    const auto text = Z(u"old");
    ASSERT_EQ(values->SetString(a.data(), text.data()), kOk);
    ASSERT_EQ(values->SetQword(b.data(), 2), kOk);
    // Changes both value and type of "a", from string to qword. Removing and appending would move
    // it behind "b", which the FirstName check would notice.
    ASSERT_EQ(values->SetQword(a.data(), 1), kOk);
    CountedString first{};
    // Room for a 12-unit name and one unit more.
    char16 units[13] = {};
    first.Buffer = units;
    first.MaximumLength = sizeof units;
    ASSERT_EQ(bag().FirstName(&first), kOk);
    EXPECT_EQ(first.Length, 2u);
    EXPECT_EQ(units[0], u'a');
    std::uint64_t q = 0;
    EXPECT_EQ(values->GetQword(a.data(), &q), kOk);
    EXPECT_EQ(q, 1u);
    EXPECT_EQ(bag().Count(), 2u);
}

TEST_F(ValueSet, EmptyValues) {
    const auto bin = Z(u"bin");
    const auto str = Z(u"str");
    const auto empty = Z(u"");
    ASSERT_EQ(values->SetBinary(bin.data(), nullptr, 0), kOk);
    std::uint32_t size = 0;
    // Zero bytes of room are enough for an empty value, so this is kOk where a longer value would
    // give kMoreData.
    EXPECT_EQ(values->GetBinary(bin.data(), nullptr, &size), kOk);
    EXPECT_EQ(size, 0u);

    ASSERT_EQ(values->SetString(str.data(), empty.data()), kOk);
    IAttrString* string = nullptr;
    ASSERT_EQ(values->GetString(str.data(), &string), kOk);
    EXPECT_EQ(string->GetLength(), 0);
    // An empty string still has a buffer holding its terminator, so callers can read it without a
    // null check.
    EXPECT_EQ(string->GetBuffer()[0], 0);
    string->Release();
}

TEST_F(ValueSet, SizeLimits) {
    const auto name = Z(u"v");
    std::vector<unsigned char> big(65536, 0x42);
    // 65,535 bytes is the largest value accepted. One byte more is reported as kOutOfMemory, not
    // as a bad argument.
    EXPECT_EQ(values->SetBinary(name.data(), big.data(), 65536), kOutOfMemory);
    EXPECT_EQ(values->SetBinary(name.data(), big.data(), 65535), kOk);

    // 32,767 units is the longest text a counted string measures; a longer one
    // is refused whole rather than stored cut.
    std::vector<char16> text(32768, u'x');
    text.push_back(0);
    EXPECT_EQ(values->SetString(name.data(), text.data()), kInvalidArg);
    std::uint32_t size = 0;
    EXPECT_EQ(values->GetBinary(name.data(), nullptr, &size), kMoreData);  // the old value is untouched
    EXPECT_EQ(size, 65535u);
    // Moves the terminator one unit forward, which makes the text exactly 32,767 units, or 65,534
    // bytes.
    text[32767] = 0;
    ASSERT_EQ(values->SetString(name.data(), text.data()), kOk);
    IAttrString* string = nullptr;
    ASSERT_EQ(values->GetString(name.data(), &string), kOk);
    EXPECT_EQ(string->GetLength(), 32767);
    string->Release();
}

TEST_F(ValueSet, EveryAllocationFailing) {
    const auto str = Z(u"str");
    const auto bin = Z(u"bin");
    const auto num = Z(u"num");
    const auto text = Z(u"some text");
    const unsigned char data[4] = {1, 2, 3, 4};
    ASSERT_EQ(values->SetString(str.data(), text.data()), kOk);
    struct Case {
        const char* what;
        // Called repeatedly by the failure walk, so each one has to leave the bag as it found it;
        // otherwise a later run would take another path and the allocation count would shift.
        std::function<ResultCode()> run;
        std::uint64_t points;  // allocations the operation makes
    } cases[] = {
        {"GetString", [&] {
             IAttrString* string = nullptr;
             const ResultCode r = values->GetString(str.data(), &string);
             if (string != nullptr) string->Release();
             return r;
         }, 3},  // the text, the object, its copy
        {"SetString of a new name", [&] {
             const auto name = Z(u"new");
             const ResultCode r = values->SetString(name.data(), text.data());
             TestName n(u"new");
             // Runs after a failed Set too. With the entry gone, the next run has to allocate for
             // a new name again instead of replacing in place.
             bag().Remove(n);
             return r;
         }, 2},
        {"SetString in place", [&] {
             // Over a qword, so that turning it back frees the text again.
             EXPECT_EQ(values->SetQword(str.data(), 0), kOk);
             // The entry already exists, so only the text is allocated: 1, against 2 for a new
             // name.
             const ResultCode r = values->SetString(str.data(), text.data());
             // Expected to succeed even while allocations are failing, because a qword written
             // over an existing entry needs none.
             EXPECT_EQ(values->SetQword(str.data(), 0), kOk);
             return r;
         }, 1},
        {"SetBinary", [&] {
             const ResultCode r = values->SetBinary(bin.data(), data, 4);
             TestName n(u"bin");
             bag().Remove(n);
             return r;
         }, 2},
        {"SetQword", [&] {
             // A qword needs no allocation beyond its entry, which makes 1 where SetBinary's
             // separate data makes 2.
             const ResultCode r = values->SetQword(num.data(), 1);
             TestName n(u"num");
             bag().Remove(n);
             return r;
         }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto objects = LiveObjectCount().load();
        const auto points = WalkAllocationFailures([&](FaultAllocator& allocator) {
            const ResultCode r = c.run();
            // An injected failure must reach the caller as kOutOfMemory; the run in which nothing
            // failed must succeed.
            EXPECT_EQ(r, allocator.failures() > 0 ? kOutOfMemory : kOk);
            // Checked after each run, so a string object half built when an allocation failed
            // would show up as one live object too many.
            EXPECT_EQ(LiveObjectCount().load(), objects);
        });
        // An exact match, so adding or saving an allocation in an operation means changing its
        // number in the table.
        EXPECT_EQ(points, c.points);
    }
    // Reads and name checks allocate nothing.
    FaultAllocator allocator;
    std::uint64_t q = 0;
    std::uint32_t size = 0;
    // The results are ignored on purpose: by now "str" holds a qword and "num" has been removed,
    // so both Gets below fail, and that must not allocate either.
    values->Exists(str.data());
    values->GetQword(num.data(), &q);
    values->GetBinary(str.data(), nullptr, &size);
    EXPECT_EQ(allocator.allocations(), 0u);
}

// --- identity -------------------------------------------------------------------

TEST_F(ValueSet, AnswersItsIdentifiersWithItsOwnAddress) {
    IAttrValueSet* self = values;
    for (const ObjectIdentifier* id : {&IdComponent, &IdAttrValueSet, &IdAttrImpl}) {
        void* out = nullptr;
        EXPECT_EQ(self->QueryInterface(id, &out), kComponentOk);
        // The three identifiers lead to one address, so callers can compare pointers to tell
        // whether two interfaces belong to the same object.
        EXPECT_EQ(out, static_cast<void*>(self));
        // One reference from the fixture and one added by QueryInterface, which the Release below
        // returns.
        EXPECT_EQ(values->RefCount(), 2);
        self->Release();
    }
    for (const ObjectIdentifier* id : {&IdAttrString, &IdAttrFile, &IdAttrCatalog}) {
        // Starts out non-null, so the null seen afterwards proves that a refused query clears the
        // pointer.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(self->QueryInterface(id, &out), kNoInterface);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(ValueSet, OwnObjectBehindAcceptsOnlyARealValueSet) {
    AttrValueSet* found = OwnObjectBehind<AttrValueSet>(static_cast<IAttrValueSet*>(values));
    EXPECT_EQ(found, values);
    EXPECT_EQ(values->RefCount(), 2);  // the caller owns the reference QueryInterface added
    found->Release();

    ForeignValueSet other(nullptr);
    // Answers the query with a different object, so a successful answer alone must not be enough
    // to be accepted.
    ForeignValueSet answersWithOther(&other);
    ForeignValueSet answersWithItself(nullptr);
    ForeignValueSet answersNothing(nullptr);
    EXPECT_EQ(OwnObjectBehind<AttrValueSet>(&answersWithOther), nullptr);
    EXPECT_EQ(other.refs, 1);  // the added reference went back
    // The object is asked exactly once.
    EXPECT_EQ(answersWithOther.queries, 1);
    EXPECT_EQ(OwnObjectBehind<AttrValueSet>(&answersNothing), nullptr);
    EXPECT_EQ(answersNothing.refs, 1);
    // Null goes in and null comes out, so callers need no check of their own.
    EXPECT_EQ(OwnObjectBehind<AttrValueSet>(nullptr), nullptr);
}

}  // namespace
}  // namespace attrclient
