// The index beside a large bag's list: lookups, Set, Remove and the walk by
// name give the results a plain walk of the list gives, at every size and
// with repeated names from the wire; a failure of the index's memory leaves
// the bag as it was.
#include "bag/name_bag.h"
#include "support/bag_test_helpers.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::FaultAllocator;
using testing::Snapshot;
using testing::TestName;

// Distinct names of 0 and of 3 to 11 units; many share their first units and
// their length, as names of one bag do.
std::u16string NameNumber(std::uint32_t n) {
    if (n == 0) return std::u16string();
    std::u16string name(3 + n % 9, u'x');
    for (std::size_t i = 0; i < 3; ++i, n /= 26) name[name.size() - 1 - i] = static_cast<char16_t>(u'a' + n % 26);
    return name;
}

// What a bag must show: its entries in order.
using Model = std::vector<std::pair<std::u16string, std::uint32_t>>;

std::vector<std::u16string> NamesInOrder(NameBag& bag) {
    std::vector<std::u16string> names;
    char16 units[12];
    CountedString name{0, sizeof units, units};
    for (ResultCode r = bag.FirstName(&name); r == kOk; r = bag.NextName(&name, &name)) {
        names.emplace_back(reinterpret_cast<const char16_t*>(units), name.Length / 2);
        if (names.size() > 100000) break;
    }
    return names;
}

void ExpectLike(NameBag& bag, const Model& model, const char* what) {
    ASSERT_EQ(bag.Count(), model.size()) << what;
    std::vector<std::u16string> expected;
    for (const auto& [name, value] : model) {
        expected.push_back(name);
        TestName counted(name);
        std::uint32_t got = 0;
        EXPECT_EQ(bag.GetDword(counted, &got), kOk) << what;
        EXPECT_EQ(got, value) << what;
    }
    EXPECT_EQ(NamesInOrder(bag), expected) << what;
}

TEST(NameIndex, ABagOfAnySizeActsAsItsListDoes) {
    for (const std::uint32_t size : {5u, 16u, 17u, 40u, 700u}) {
        NameBag bag;
        Model model;
        std::uint32_t state = 12345 + size;
        auto random = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
        for (std::uint32_t step = 0; step < size * 6; ++step) {
            const std::u16string name = NameNumber(random() % (size * 2));
            TestName counted(name);
            auto at = model.begin();
            while (at != model.end() && at->first != name) ++at;
            if (random() % 3 == 0) {
                EXPECT_EQ(bag.Remove(counted), kOk);
                if (at != model.end()) model.erase(at);
            } else {
                const std::uint32_t value = random();
                ASSERT_EQ(bag.SetDword(counted, value), kOk);
                if (at != model.end()) at->second = value;
                else model.emplace_back(name, value);
            }
            bool present = false;
            for (const auto& entry : model) present = present || entry.first == name;
            EXPECT_EQ(bag.Exists(counted), present) << step;
        }
        ExpectLike(bag, model, "after the changes");
        // Absent names stay absent, read back from the wire too.
        const Bytes bytes = Snapshot(bag);
        NameBag copy;
        ASSERT_EQ(copy.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())), kOk);
        ExpectLike(copy, model, "read back");
        for (std::uint32_t n = size * 2; n < size * 2 + 30; ++n) {
            TestName absent(NameNumber(n) + u"!");
            EXPECT_FALSE(copy.Exists(absent));
        }
        EXPECT_FALSE(copy.RepeatsAName());
    }
}

// Names that share the byte of their hash that a small bag compares first,
// and names that share the low bits that place them in the index, are still
// told apart by their units, in bags built by Set and read from the wire.
TEST(NameIndex, NamesWhoseHashesMeetAreToldApart) {
    struct Case {
        const char* what;
        std::uint32_t mask;   // the hash bits the names share
        std::uint32_t names;  // how many of them the bag holds
    };
    for (const Case& c : {Case{"tag", 0xFF000000u, 8}, Case{"slot", 0x000000FFu, 60}}) {
        std::vector<std::u16string> names;
        const std::uint32_t wanted = HashName(u"k0", 4) & c.mask;
        for (std::uint32_t n = 0; names.size() < c.names; ++n) {
            const std::u16string name = u"k" + NameNumber(n);
            if ((HashName(name.data(), static_cast<std::uint16_t>(name.size() * 2)) & c.mask) == wanted)
                names.push_back(name);
        }
        NameBag bag;
        Model model;
        for (std::uint32_t i = 0; i < names.size(); ++i) {
            TestName name(names[i]);
            ASSERT_EQ(bag.SetDword(name, i), kOk) << c.what;
            model.emplace_back(names[i], i);
            // Set again: the entry found is the one of that name.
            ASSERT_EQ(bag.SetDword(name, i + 100), kOk) << c.what;
            model.back().second = i + 100;
        }
        ExpectLike(bag, model, c.what);
        const Bytes bytes = Snapshot(bag);
        NameBag copy;
        ASSERT_EQ(copy.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())), kOk);
        ExpectLike(copy, model, c.what);
        // Removing one of them leaves the others found.
        TestName first(names.front());
        EXPECT_EQ(copy.Remove(first), kOk);
        model.erase(model.begin());
        ExpectLike(copy, model, c.what);
    }
}

// A list from the wire that holds `repeats` again after `first`.
Bytes WithRepeats(std::uint32_t first, const std::vector<std::uint32_t>& repeats) {
    Bytes body;
    std::uint32_t count = 0;
    auto put = [&](std::uint32_t n, std::uint32_t value) {
        testing::PutName(body, NameNumber(n));
        body.push_back(0x80);  // a dword, modified
        testing::Put32(body, value);
        ++count;
    };
    for (std::uint32_t n = 0; n < first; ++n) put(n, n);
    for (std::uint32_t n : repeats) put(n, 1000 + n);
    Bytes bytes = testing::Header(count, 0, static_cast<std::uint32_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

TEST(NameIndex, RepeatedNamesFromTheWireFindTheFirstOfThem) {
    for (const std::uint32_t first : {6u, 60u}) {
        const Bytes bytes = WithRepeats(first, {3, 5, 3});
        NameBag bag;
        ASSERT_EQ(bag.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())), kOk);
        EXPECT_EQ(bag.Count(), first + 3);
        EXPECT_TRUE(bag.RepeatsAName());
        TestName three(NameNumber(3)), five(NameNumber(5));
        std::uint32_t value = 0;
        EXPECT_EQ(bag.GetDword(three, &value), kOk);
        EXPECT_EQ(value, 3u) << first;
        // The walk by name finds the first of the two again, as the list does.
        char16 units[12];
        CountedString next{0, sizeof units, units};
        ASSERT_EQ(bag.NextName(three, &next), kOk);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(units), next.Length / 2), NameNumber(4));

        // Each Remove takes the first; the later one of the name comes forward.
        EXPECT_EQ(bag.Remove(three), kOk);
        EXPECT_EQ(bag.GetDword(three, &value), kOk);
        EXPECT_EQ(value, 1003u) << first;
        EXPECT_EQ(bag.Remove(five), kOk);
        EXPECT_EQ(bag.GetDword(five, &value), kOk);
        EXPECT_EQ(value, 1005u) << first;
        EXPECT_TRUE(bag.RepeatsAName());
        EXPECT_EQ(bag.Remove(three), kOk);
        EXPECT_EQ(bag.GetDword(three, &value), kOk);
        EXPECT_EQ(value, 1003u) << first;
        EXPECT_FALSE(bag.RepeatsAName()) << first;
        EXPECT_EQ(bag.Remove(three), kOk);
        EXPECT_FALSE(bag.Exists(three));
        EXPECT_EQ(bag.Count(), first + 3 - 4);
    }
}

TEST(NameIndexMemory, AFailedSetLeavesALargeBagExactlyAsItWas) {
    // Across the size at which the index is made and each size at which it grows.
    NameBag bag;
    for (std::uint32_t n = 0; n < 70; ++n) {
        TestName name(u"v" + NameNumber(n + 13 * 7));
        const Bytes before = Snapshot(bag);
        FaultAllocator allocator;
        ResultCode r = kOutOfMemory;
        for (std::uint64_t failAt = 1; r == kOutOfMemory; ++failAt) {
            allocator.FailAt(failAt);
            r = bag.SetDword(name, n);
            if (r == kOutOfMemory) {
                ASSERT_EQ(Snapshot(bag), before) << n;
                ASSERT_FALSE(bag.Exists(name)) << n;
            }
        }
        ASSERT_EQ(r, kOk) << n;
        allocator.FailNone();
    }
    EXPECT_EQ(bag.Count(), 70u);
    for (std::uint32_t n = 0; n < 70; ++n) {
        TestName name(u"v" + NameNumber(n + 13 * 7));
        std::uint32_t value = 0;
        EXPECT_EQ(bag.GetDword(name, &value), kOk);
        EXPECT_EQ(value, n);
    }
}

TEST(NameIndexMemory, DeserializeOutOfMemoryKeepsWhatItReadAndFindsIt) {
    const Bytes bytes = WithRepeats(40, {});
    const std::uint64_t points = testing::WalkAllocationFailures([&](FaultAllocator& allocator) {
        NameBag bag;
        const ResultCode r = bag.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        if (allocator.failures() == 0) {
            EXPECT_EQ(r, kOk);
            EXPECT_EQ(bag.Count(), 40u);
            return;
        }
        EXPECT_EQ(r, kOutOfMemory);
        // What was read before the failure is there, and found.
        for (std::uint32_t n = 0; n < bag.Count(); ++n) {
            TestName name(NameNumber(n));
            EXPECT_TRUE(bag.Exists(name)) << n;
        }
    });
    EXPECT_EQ(points, 40u);  // one entry each; the index waits for the lookups
}

// A list read from the wire, with repeated names, looked up, changed and
// walked again and again: every answer is the list's own, first while the
// lookups walk the list and then once they have cost enough to make an index
// (or, when its memory cannot be had, walking on). Each case's list names
// NameNumber(0 .. first-1) and then `repeats` again.
struct LazyCase {
    const char* what;
    std::uint32_t first;
    std::vector<std::uint32_t> repeats;  // two or more
    bool indexed;  // whether the lookups come to make an index
};

const LazyCase kLazyCases[] = {
    {"small", 6, {3, 5}, false},
    {"just_large", 15, {3, 14, 3}, true},
    {"large", 50, {3, 5, 3, 49}, true},
    {"larger", 300, {0, 299, 150}, true},
};

// The list the bag must show: names and values in order, repeats included.
using Entries = std::vector<std::pair<std::u16string, std::uint32_t>>;

Entries EntriesOf(const LazyCase& c) {
    Entries entries;
    for (std::uint32_t n = 0; n < c.first; ++n) entries.emplace_back(NameNumber(n), n);
    for (std::uint32_t n : c.repeats) entries.emplace_back(NameNumber(n), 1000 + n);
    return entries;
}

Entries::iterator FirstOf(Entries& entries, const std::u16string& name) {
    auto at = entries.begin();
    while (at != entries.end() && at->first != name) ++at;
    return at;
}

// The names and values of a bag of dwords alone, as it serialises: the walk
// by name cannot step past a repeated name.
Entries DwordsOnTheWire(const Bytes& bytes) {
    Entries entries;
    for (std::size_t at = 16; at + 2 <= bytes.size();) {
        const std::size_t length = bytes[at] | bytes[at + 1] << 8;
        std::u16string name;
        for (std::size_t i = 0; i < length; i += 2)
            name.push_back(static_cast<char16_t>(bytes[at + 2 + i] | bytes[at + 3 + i] << 8));
        at += 2 + length + 1;  // the name, then the type byte
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
        at += 4;
        entries.emplace_back(std::move(name), value);
    }
    return entries;
}

// Runs the lookups and changes against `bag` and `model` side by side. A Set
// of a new name may fail only for memory (`allocator` injected a failure),
// leaving the bag as it was; every read answers as the list does whatever the
// allocator does.
void RunLookupsAndChanges(NameBag& bag, Entries& model, const LazyCase& c, FaultAllocator& allocator) {
    std::vector<std::u16string> probes;
    for (std::uint32_t n : c.repeats) probes.push_back(NameNumber(n));
    probes.push_back(NameNumber(1));
    probes.push_back(NameNumber(c.first - 1));
    probes.push_back(NameNumber(c.first + 7));    // absent
    probes.push_back(NameNumber(1) + u"z");       // absent, begins as a present one
    probes.push_back(std::u16string(12, u'q'));   // absent, the longest a name may be
    for (std::uint32_t round = 0; round < 24; ++round) {
        for (const std::u16string& probe : probes) {
            TestName name(probe);
            auto at = FirstOf(model, probe);
            std::uint32_t value = 0;
            const ResultCode got = bag.GetDword(name, &value);
            if (at == model.end()) {
                ASSERT_EQ(got, kNotFound) << c.what << " round " << round;
                ASSERT_FALSE(bag.Exists(name)) << c.what;
                continue;
            }
            ASSERT_EQ(got, kOk) << c.what << " round " << round;
            ASSERT_EQ(value, at->second) << c.what << " round " << round;
            // The walk by name steps on from the first entry of the name.
            char16 units[12];
            CountedString next{0, sizeof units, units};
            const ResultCode stepped = bag.NextName(name, &next);
            if (at + 1 == model.end()) {
                ASSERT_EQ(stepped, kNoMoreItems) << c.what;
            } else {
                ASSERT_EQ(stepped, kOk) << c.what;
                ASSERT_EQ(std::u16string(reinterpret_cast<const char16_t*>(units), next.Length / 2), (at + 1)->first)
                    << c.what << " round " << round;
            }
        }
        // Now and then a change: a replacement in place of the first of a
        // repeated name, a new name, and the first of a repeated name taken out.
        if (round % 5 != 2) continue;
        // (The takes below leave probes[0] in the list.)
        TestName repeated(probes[0]);
        ASSERT_EQ(bag.SetDword(repeated, 2000 + round), kOk);
        FirstOf(model, probes[0])->second = 2000 + round;

        const std::u16string fresh = u"n" + NameNumber(round);
        TestName added(fresh);
        const Bytes before = Snapshot(bag);
        const std::uint64_t failuresBefore = allocator.failures();
        const ResultCode set = bag.SetDword(added, round);
        if (set == kOutOfMemory) {
            ASSERT_GT(allocator.failures(), failuresBefore) << c.what;
            ASSERT_EQ(Snapshot(bag), before) << c.what;
        } else {
            ASSERT_EQ(set, kOk) << c.what;
            model.emplace_back(fresh, round);
        }

        const std::u16string taken = probes[1 + round % (c.repeats.size() - 1)];
        TestName removed(taken);
        std::uint32_t value = 0;
        auto at = FirstOf(model, taken);
        if (at == model.end()) {
            ASSERT_EQ(bag.TakeDword(removed, &value), kNotFound) << c.what;
        } else {
            ASSERT_EQ(bag.TakeDword(removed, &value), kOk) << c.what;
            ASSERT_EQ(value, at->second) << c.what;
            model.erase(at);
        }
    }
    ASSERT_EQ(bag.Count(), model.size()) << c.what;
    EXPECT_EQ(DwordsOnTheWire(Snapshot(bag)), model) << c.what;
}

// The new names RunLookupsAndChanges sets: one in each of rounds 2, 7, 12, 17 and 22.
constexpr std::uint32_t kNewNamesSet = 5;

TEST(LazyIndex, WalksAndTheIndexAnswerAlike) {
    for (const LazyCase& c : kLazyCases) {
        const Bytes bytes = WithRepeats(c.first, c.repeats);
        NameBag bag;
        ASSERT_EQ(bag.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())), kOk);
        FaultAllocator counting;
        // As many lookups as a query makes take no memory: they walk.
        TestName absent(u"$ReturnCode"), last(NameNumber(c.first - 1));
        for (int i = 0; i < 5; ++i) {
            std::uint32_t value = 0;
            EXPECT_EQ(bag.GetDword(i % 2 == 0 ? absent : last, &value), i % 2 == 0 ? kNotFound : kOk) << c.what;
        }
        EXPECT_EQ(counting.allocations(), 0u) << c.what;
        Entries model = EntriesOf(c);
        RunLookupsAndChanges(bag, model, c, counting);
        // The new entries, and the index once.
        EXPECT_EQ(counting.allocations(), kNewNamesSet + (c.indexed ? 1u : 0u)) << c.what;
        std::set<std::u16string> distinct;
        for (const auto& entry : model) distinct.insert(entry.first);
        EXPECT_EQ(bag.RepeatsAName(), distinct.size() != model.size()) << c.what;
    }
}

// A list read from the wire and emptied by Remove, with or without memory
// for an index on the way, still answers and takes new names.
TEST(LazyIndex, AnEmptiedListStillAnswers) {
    const Bytes bytes = WithRepeats(20, {});
    for (const bool memory : {true, false}) {
        NameBag bag;
        ASSERT_EQ(bag.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())), kOk);
        FaultAllocator allocator;
        if (!memory) allocator.FailAt(1, FaultAllocator::Mode::FromThenOn);
        for (std::uint32_t n = 0; n < 20; ++n) {
            TestName name(NameNumber(n));
            ASSERT_EQ(bag.Remove(name), kOk);
        }
        ASSERT_EQ(bag.Count(), 0u);
        TestName gone(NameNumber(3)), added(u"added");
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(bag.Exists(gone)) << memory;
        allocator.FailNone();
        ASSERT_EQ(bag.SetDword(added, 9), kOk) << memory;
        std::uint32_t value = 0;
        EXPECT_EQ(bag.GetDword(added, &value), kOk) << memory;
        EXPECT_EQ(value, 9u);
        EXPECT_EQ(bag.Count(), 1u);
    }
}

// Every allocation after the list is read made to fail in turn, once and from
// then on: the one for the index, made by a lookup, still lets every lookup
// answer by walking; a Set of a new name fails only when its entry cannot be
// had, the bag as it was.
TEST(LazyIndex, WithoutMemoryForTheIndexLookupsStillAnswer) {
    for (const LazyCase& c : kLazyCases) {
        const Bytes bytes = WithRepeats(c.first, c.repeats);
        for (const auto mode : {FaultAllocator::Mode::Once, FaultAllocator::Mode::FromThenOn}) {
            const auto points = testing::WalkAllocationFailures(
                [&](FaultAllocator& allocator) {
                    NameBag bag;
                    if (bag.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != kOk) {
                        EXPECT_GT(allocator.failures(), 0u);
                        return;
                    }
                    Entries model = EntriesOf(c);
                    RunLookupsAndChanges(bag, model, c, allocator);
                },
                mode);
            EXPECT_EQ(points, c.first + c.repeats.size() + kNewNamesSet + (c.indexed ? 1u : 0u))
                << c.what;
        }
    }
}

}  // namespace
}  // namespace attrclient
