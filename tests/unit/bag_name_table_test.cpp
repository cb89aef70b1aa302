// The small name table under its users' lookups: every name it holds is found
// and no other, whatever bits of their hashes the names share, across growth
// and removal (runs that wrap around the table's end included); a failure of
// its memory leaves it as it was; inline slots take no memory.
#include "bag/name_index.h"
#include "bag/name_table.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace attrclient {
namespace {

using testing::FaultAllocator;

// Names of every length from 0 to 24 bytes, several of each length, most
// sharing their beginnings as a bag's names do.
std::vector<std::string> NamesOfEveryLength(std::uint32_t perLength) {
    std::vector<std::string> names;
    std::set<std::string> made;
    for (std::uint32_t length = 0; length <= 24; ++length)
        for (std::uint32_t n = 0; n < perLength; ++n) {
            std::string name(length, 'k');
            for (std::uint32_t i = 0, v = n; i < length && v != 0; ++i, v /= 7)
                name[length - 1 - i] = static_cast<char>('a' + v % 7);
            if (made.insert(name).second) names.push_back(name);
        }
    return names;
}

std::uint32_t RealHash(const std::string& name) {
    return HashName(name.data(), static_cast<std::uint16_t>(name.size()));
}

// Hashes that share bits on purpose: what a table must survive.
struct HashCase {
    const char* what;
    std::uint32_t (*hash)(const std::string&);
    std::uint32_t most;  // names to try it with: one long run costs its square
};
const HashCase kHashCases[] = {
    {"real", RealHash, 100000},
    // One home: every run starts at slot 0 and the marks alone differ.
    {"one_home", [](const std::string& name) { return RealHash(name) & 0xFFFF0000u; }, 400},
    // One mark: every name that meets another is compared.
    {"one_mark", [](const std::string& name) { return RealHash(name) & 0x01FFFFFFu; }, 100000},
    // One hash, the last slot of any table its home: one run, wrapping around.
    {"one_hash_wrapping", [](const std::string&) { return 0xFFFFFFFFu; }, 150},
};

// A user of the table: names kept beside it, each slot holding a name's index.
class Names {
public:
    Names(const HashCase& hashCase, const std::vector<std::string>& names) : case_(hashCase), names_(names) {}

    std::uint32_t HashAt(std::uint32_t index) const { return case_.hash(names_[index]); }
    auto HashOf() const {
        return [this](std::uint32_t index) { return HashAt(index); };
    }
    // The index the table holds for `name`, or -1.
    long Find(const NameTable<std::uint32_t>& table, const std::string& name) const {
        const auto probe = table.Find(case_.hash(name), [&](std::uint32_t index) { return names_[index] == name; });
        return probe.found ? static_cast<long>(table.ValueAt(probe.slot)) : -1;
    }
    // Puts names_[index] in; false when it is held already.
    bool Insert(NameTable<std::uint32_t>& table, std::uint32_t index) const {
        const auto probe =
            table.Find(HashAt(index), [&](std::uint32_t held) { return names_[held] == names_[index]; });
        if (probe.found) return false;
        table.Fill(probe.slot, HashAt(index), index);
        return true;
    }
    bool Erase(NameTable<std::uint32_t>& table, const std::string& name) const {
        const auto probe = table.Find(case_.hash(name), [&](std::uint32_t index) { return names_[index] == name; });
        if (!probe.found) return false;
        table.Erase(probe.slot, HashOf());
        return true;
    }

private:
    const HashCase& case_;
    const std::vector<std::string>& names_;
};

TEST(NameTable, FindsEveryNameItHoldsAndNoOtherWhateverTheirHashesShare) {
    const std::vector<std::string> names = NamesOfEveryLength(60);
    ASSERT_GT(names.size(), 1000u);
    for (const HashCase& c : kHashCases) {
        const auto count = static_cast<std::uint32_t>(names.size() < c.most ? names.size() : c.most);
        const Names user(c, names);
        NameTable<std::uint32_t> table;
        ASSERT_TRUE(table.Reset(count / 2)) << c.what;
        // The first half held, every name of the other half absent.
        for (std::uint32_t i = 0; i < count / 2; ++i) ASSERT_TRUE(user.Insert(table, i)) << c.what;
        EXPECT_EQ(table.size(), count / 2);
        EXPECT_TRUE(table.Consistent(user.HashOf())) << c.what;
        for (std::uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(user.Find(table, names[i]), i < count / 2 ? static_cast<long>(i) : -1) << c.what << " " << i;
        // A name held is not put in twice.
        EXPECT_FALSE(user.Insert(table, 0)) << c.what;
    }
}

TEST(NameTable, GrowingKeepsEveryName) {
    const std::vector<std::string> names = NamesOfEveryLength(40);
    for (const HashCase& c : kHashCases) {
        const auto count = static_cast<std::uint32_t>(names.size() < c.most ? names.size() : c.most);
        const Names user(c, names);
        NameTable<std::uint32_t> table;
        EXPECT_FALSE(table.HasRoomFor(1));
        std::uint32_t grown = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!table.HasRoomFor(i + 1)) {
                // A third more each time, so that some growths stay within a size.
                ASSERT_TRUE(table.Reserve(i + 1 + i / 3, user.HashOf())) << c.what;
                ++grown;
                ASSERT_TRUE(table.Consistent(user.HashOf())) << c.what;
                for (std::uint32_t j = 0; j < i; ++j) ASSERT_EQ(user.Find(table, names[j]), static_cast<long>(j)) << c.what;
            }
            ASSERT_TRUE(user.Insert(table, i)) << c.what;
        }
        EXPECT_GT(grown, 3u) << c.what;
        for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(user.Find(table, names[i]), static_cast<long>(i)) << c.what;
    }
}

// Removal moves later slots of a run back into the gap: names are put in and
// taken out at random against a model, every name checked after each change.
TEST(NameTable, RemovalLeavesEveryOtherNameFound) {
    const std::vector<std::string> names = NamesOfEveryLength(3);
    const auto count = static_cast<std::uint32_t>(names.size());
    for (const HashCase& c : kHashCases) {
        const Names user(c, names);
        NameTable<std::uint32_t> table;
        // A table of 64 slots, so that runs wrap around its end.
        ASSERT_TRUE(table.Reset(32));
        std::map<std::string, std::uint32_t> model;
        std::uint32_t state = 99;
        auto random = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
        for (std::uint32_t step = 0; step < 3000; ++step) {
            const std::uint32_t index = random() % count;
            const bool present = model.count(names[index]) != 0;
            if (present || model.size() == 32) {
                const std::string& victim = present ? names[index] : model.begin()->first;
                ASSERT_TRUE(user.Erase(table, victim)) << c.what;
                model.erase(victim);
            } else {
                ASSERT_TRUE(user.Insert(table, index)) << c.what;
                model.emplace(names[index], index);
            }
            ASSERT_EQ(table.size(), model.size());
            ASSERT_TRUE(table.Consistent(user.HashOf())) << c.what << " step " << step;
            for (std::uint32_t i = 0; i < count; ++i) {
                const auto at = model.find(names[i]);
                ASSERT_EQ(user.Find(table, names[i]), at == model.end() ? -1 : static_cast<long>(at->second))
                    << c.what << " step " << step;
            }
        }
    }
}

TEST(NameTableMemory, AFailedReserveLeavesTheTableAsItWas) {
    const std::vector<std::string> names = NamesOfEveryLength(2);
    const Names user(kHashCases[0], names);
    NameTable<std::uint32_t> table;
    FaultAllocator allocator;
    allocator.FailAt(1);
    EXPECT_FALSE(table.Reset(4));
    EXPECT_FALSE(table.active());
    EXPECT_TRUE(table.Consistent(user.HashOf()));
    ASSERT_TRUE(table.Reset(8));
    for (std::uint32_t i = 0; i < 8; ++i) ASSERT_TRUE(user.Insert(table, i));
    // Room it has already: no memory taken, nothing moved.
    const std::uint64_t allocations = allocator.allocations();
    EXPECT_TRUE(table.Reserve(8, user.HashOf()));
    EXPECT_EQ(allocator.allocations(), allocations);
    allocator.FailAt(1);
    EXPECT_FALSE(table.Reserve(9, user.HashOf()));
    EXPECT_FALSE(table.HasRoomFor(9));
    // Room for more names than any table holds: refused before any memory.
    EXPECT_FALSE(table.Reserve(UINT32_MAX, user.HashOf()));
    EXPECT_TRUE(table.Consistent(user.HashOf()));
    for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(user.Find(table, names[i]), i < 8 ? static_cast<long>(i) : -1);
    // A table larger than any allows is refused, not wrapped.
    EXPECT_EQ(NameTableSlots(std::uint64_t{1} << 30), std::uint64_t{1} << 31);
    EXPECT_EQ(NameTableSlots((std::uint64_t{1} << 30) + 1), 0u);
    EXPECT_FALSE(table.Reset(UINT32_MAX));
    EXPECT_FALSE(table.active());
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(NameTableMemory, InlineSlotsTakeNoMemoryUpToTheirCount) {
    FaultAllocator allocator;
    {
        NameTable<std::uint32_t, 64> table;
        ASSERT_TRUE(table.Reset(32));  // 64 slots
        for (std::uint32_t i = 0; i < 32; ++i) table.Fill(table.FreeSlot(i * 0x9E3779B9u), i * 0x9E3779B9u, i);
        EXPECT_EQ(allocator.allocations(), 0u);
        ASSERT_TRUE(table.Reset(33));  // 128 slots: a block
        EXPECT_EQ(allocator.allocations(), 1u);
        EXPECT_EQ(allocator.liveBlocks(), 1u);
        ASSERT_TRUE(table.Reset(3));  // back inline, the block given back
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(table.size(), 0u);
        // Growing out of inline slots that hold names, into slots that would
        // fit inline too, moves the names rather than clearing them in place.
        const auto hashOf = [](std::uint32_t value) { return value * 0x9E3779B9u; };
        for (std::uint32_t i = 0; i < 8; ++i) table.Fill(table.FreeSlot(hashOf(i)), hashOf(i), i);
        ASSERT_TRUE(table.Reserve(20, hashOf));
        EXPECT_EQ(table.size(), 8u);
        EXPECT_TRUE(table.Consistent(hashOf));
        for (std::uint32_t i = 0; i < 8; ++i)
            EXPECT_TRUE(table.Find(hashOf(i), [i](std::uint32_t value) { return value == i; }).found) << i;
    }
    EXPECT_EQ(allocator.allocations(), 2u);
}

#if !defined(NDEBUG)
TEST(NameTableDeathTest, FillingAHeldSlotStopsADebugBuild) {
    NameTable<std::uint32_t> table;
    ASSERT_TRUE(table.Reset(4));
    const std::uint32_t slot = table.FreeSlot(7);
    table.Fill(slot, 7, 1);
    EXPECT_DEATH(table.Fill(slot, 7, 2), "debug check failed");
}
#endif

}  // namespace
}  // namespace attrclient
