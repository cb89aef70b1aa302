// Every allocation of the bag made to fail in turn: the documented result,
// nothing leaked, and a failed Set leaves the bag exactly as it was.
#include "bag/name_bag.h"
#include "support/bag_test_helpers.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::FaultAllocator;
using testing::Snapshot;
using testing::TestName;
using testing::WalkAllocationFailures;

// The Set calls in these tests take byte counts, not units: 12 stores all six units, while 10
// stores "value" without the exclamation mark.
const char16 kUnits[] = {u'v', u'a', u'l', u'u', u'e', u'!'};
const unsigned char kBlob[] = {9, 8, 7, 6, 5};

// Stores one entry of every Set type, flags cleared, with allocations that may
// fail: each Set either succeeds or fails with the bag as it was. Returns
// whether all of them were stored.
constexpr std::uint64_t kFillAllocations = 8;
bool Fill(NameBag& bag) {
    using B = NameBag&;
    using N = const CountedString*;
    // One entry is allocated for each of the six names, and S and B add a value buffer each, which
    // makes the eight of kFillAllocations. E is an empty string and adds no buffer. Changing this
    // table means changing that constant too.
    const std::pair<std::u16string_view, std::function<ResultCode(B, N)>> sets[] = {
        {u"D", [](B b, N n) { return b.SetDword(n, 1); }},
        {u"S", [](B b, N n) { return b.SetString(n, kUnits, 12); }},
        {u"B", [](B b, N n) { return b.SetBinary(n, kBlob, 5); }},
        {u"Q", [](B b, N n) { return b.SetQword(n, 2); }},
        {u"Y", [](B b, N n) { return b.SetByte(n, 3); }},
        {u"E", [](B b, N n) { return b.SetString(n, nullptr, 0); }},
    };
    for (const auto& [name, set] : sets) {
        // Taken anew before each Set, so a failure is compared with the entries stored so far and
        // not with an empty bag. Fill's total is expected to be exactly eight, so neither the
        // snapshot nor the test name may count as an allocation.
        const Bytes before = Snapshot(bag);
        TestName counted(name);
        const ResultCode r = set(bag, counted);
        if (r == kOutOfMemory) {
            EXPECT_EQ(Snapshot(bag), before);
            return false;
        }
        EXPECT_EQ(r, kOk);
    }
    // Without this every entry would still be marked from its own Set, and the callers could not
    // tell whether the Set under test had set the mark.
    bag.ClearModified();
    return true;
}

// One Set under test, the name it is applied to and what it should cost after Fill has run.
struct SetCase {
    std::string label;
    std::u16string name;
    std::function<ResultCode(NameBag&, const CountedString*)> set;
    std::uint64_t allocations;  // how many a successful Set makes
};

std::vector<SetCase> SetCases() {
    using B = NameBag&;
    using N = const CountedString*;
    const std::function<ResultCode(B, N)> sets[] = {
        [](B b, N n) { return b.SetString(n, kUnits, 10); }, [](B b, N n) { return b.SetBinary(n, kBlob, 4); },
        [](B b, N n) { return b.SetString(n, nullptr, 0); }, [](B b, N n) { return b.SetDword(n, 7); },
        [](B b, N n) { return b.SetQword(n, 7); },           [](B b, N n) { return b.SetByte(n, 7); },
    };
    const char* const labels[] = {"string", "binary", "empty_string", "dword", "qword", "byte"};
    // Runs parallel to sets and labels. It is added as a number below, so new_string costs 1 + 1 =
    // 2 allocations and new_dword 1 + 0 = 1.
    const bool buffer[] = {true, true, false, false, false, false};
    std::vector<SetCase> cases;
    for (std::size_t i = 0; i < std::size(sets); ++i) {
        // A new name costs the entry plus a buffer for a non-empty value; an
        // existing one only the buffer.
        cases.push_back({std::string("new_") + labels[i], u"New", sets[i], 1u + buffer[i]});
        // The old values cover a scalar, a string and a binary value with buffers, and an empty
        // string without one. Replacing any of them with a scalar or an empty string must cost
        // nothing.
        for (std::u16string_view existing : {u"D", u"S", u"B", u"E"})
            cases.push_back({std::string(labels[i]) + "_over_" + std::string(existing.begin(), existing.end()),
                             std::u16string(existing), sets[i], buffer[i] ? 1u : 0u});
    }
    return cases;
}

class SetFaultTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetFaultTest, FailedSetLeavesTheBagAsItWas) {
    const SetCase& c = GetParam();
    for (const auto mode : {FaultAllocator::Mode::Once, FaultAllocator::Mode::FromThenOn}) {
        // The first kFillAllocations runs fail while the bag is being filled.
        const auto points = WalkAllocationFailures(
            [&](FaultAllocator& allocator) {
                NameBag bag;
                if (!Fill(bag)) {
                    // A Fill that stopped without an injected failure would otherwise end the run
                    // quietly as if it had been tested.
                    EXPECT_GT(allocator.failures(), 0u);
                    return;
                }
                const Bytes before = Snapshot(bag);
                TestName name(c.name);
                const ResultCode r = c.set(bag, name);
                // Fill succeeded, so any failure counted here happened inside the Set under test.
                if (allocator.failures() > 0) {
                    EXPECT_EQ(r, kOutOfMemory);
                    EXPECT_EQ(Snapshot(bag), before);
                    // Holds for both kinds of case: a new name is absent after the failure, and an
                    // existing one had its mark cleared by Fill.
                    EXPECT_FALSE(bag.IsModified(name));
                } else {
                    EXPECT_EQ(r, kOk);
                    EXPECT_TRUE(bag.IsModified(name));
                }
            },
            mode);
        // Checks the cost of the Set along with its failures. For new_string that is 8 + 2 = 10
        // points; for dword_over_D it is 8 + 0, so no run fails inside that Set.
        EXPECT_EQ(points, kFillAllocations + c.allocations);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, SetFaultTest, ::testing::ValuesIn(SetCases()),
                         [](const auto& info) { return info.param.label; });

TEST(BagFaults, GetStringTextLeavesTheTextOnFailure) {
    struct Case {
        std::u16string_view old;
        std::uint64_t textAllocations;  // made by GetStringText when nothing fails
    } cases[] = {{u"old", 1}, {u"an old text long enough", 0}};
    // The result "value!" has six units. It does not fit the room left by "old", so the text has
    // to grow, but it fits where 23 units already stand.
    for (const Case& c : cases) {
        const auto points = WalkAllocationFailures([&](FaultAllocator& allocator) {
            NameBag bag;
            TestName name(u"S");
            Text text;
            const auto old = testing::Units(c.old);
            // The setup makes three allocations: the entry, its buffer and the old text. Assign is
            // tried only once SetString has succeeded.
            if (bag.SetString(name, kUnits, 12) != kOk || text.Assign(old.data()) != kOk) {
                EXPECT_GT(allocator.failures(), 0u);
                return;
            }
            const ResultCode r = bag.GetStringText(name, text);
            const std::u16string_view got(reinterpret_cast<const char16_t*>(text.c_str()), text.size());
            if (allocator.failures() > 0) {
                EXPECT_EQ(r, kOutOfMemory);
                EXPECT_EQ(got, c.old);
            } else {
                EXPECT_EQ(r, kOk);
                EXPECT_EQ(got, u"value!");
            }
        });
        EXPECT_EQ(points, 3 + c.textAllocations);
    }
}

TEST(BagFaults, DeserializeKeepsTheEntriesReadBeforeMemoryRanOut) {
    Bytes bytes;
    std::uint64_t allocations = 0;
    {
        // The inner block ends the counting allocator and the source bag before the walk begins;
        // only the bytes and the count are kept.
        FaultAllocator counting;
        NameBag source;
        ASSERT_TRUE(Fill(source));
        allocations = counting.allocations();
        bytes = Snapshot(source);
    }
    ASSERT_EQ(allocations, kFillAllocations);
    for (const auto mode : {FaultAllocator::Mode::Once, FaultAllocator::Mode::FromThenOn}) {
        const auto points = WalkAllocationFailures(
            [&](FaultAllocator& allocator) {
                NameBag bag;
                const ResultCode r = bag.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
                const Bytes read = Snapshot(bag);
                if (allocator.failures() > 0) {
                    EXPECT_EQ(r, kOutOfMemory);
                    // The first 16 bytes are the header, which differs once fewer entries are
                    // held, so the comparison starts after it. This form of std::equal stops at
                    // the end of what was read and so accepts a prefix; the success branch passes
                    // both ends and requires equal length.
                    EXPECT_LT(bag.Count(), 6u);
                    // What was read is the entries before the failure, unchanged.
                    EXPECT_TRUE(std::equal(read.begin() + 16, read.end(), bytes.begin() + 16));
                } else {
                    EXPECT_EQ(r, kOk);
                    EXPECT_EQ(bag.Count(), 6u);
                    EXPECT_TRUE(std::equal(read.begin() + 16, read.end(), bytes.begin() + 16, bytes.end()));
                }
            },
            mode);
        EXPECT_EQ(points, kFillAllocations);
    }
}

// The cost model: one allocation per entry, one per non-empty string or
// binary value, none to measure or write.
TEST(BagFaults, AllocationsPerEntryAndNoneToSerialize) {
    FaultAllocator counting;
    NameBag bag;
    ASSERT_TRUE(Fill(bag));
    EXPECT_EQ(counting.allocations(), kFillAllocations);
    Bytes out(bag.SerializedSize());
    ASSERT_EQ(bag.Serialize(out.data(), static_cast<std::uint32_t>(out.size())), kOk);
    EXPECT_EQ(counting.allocations(), kFillAllocations);
    NameBag copy;
    ASSERT_EQ(copy.Deserialize(out.data(), static_cast<std::uint32_t>(out.size())), kOk);
    EXPECT_EQ(counting.allocations(), 2 * kFillAllocations);
    // Index 2 is the third allocation of Fill: D's entry, then S's entry, then the 12-byte buffer
    // of S.
    EXPECT_EQ(counting.sizes()[2], 12u) << "a value buffer holds exactly the value";
    copy.Clear();
    bag.Clear();
    // Both bags are still in scope here, so Clear itself has to give back every block, without
    // help from the destructors.
    EXPECT_EQ(counting.liveBlocks(), 0u);
}

}  // namespace
}  // namespace attrclient
