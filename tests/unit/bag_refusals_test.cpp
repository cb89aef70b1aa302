// What the bag refuses, whichever way it finds its names (a small bag's tags,
// an index grown by Sets, walks of a large bag read from the wire): names no
// entry could have, missing out parameters, and memory that runs out while a
// new name is added. Each refusal leaves the bag as it was.
#include "clientdll/bag/name_bag.h"
#include "clientdll/bag/text.h"
#include "clientdll/bag/value_types.h"
#include "support/bag_test_helpers.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::FaultAllocator;
using testing::Snapshot;
using testing::TestName;

using Set = std::function<ResultCode(NameBag&, const CountedString*)>;

const char16 kUnits[] = {u'w', u'o', u'r', u'd'};
const unsigned char kBlob[] = {4, 3, 2, 1};

struct Setter {
    const char* label;
    Set set;
    std::int8_t type;
};

// Every way a value goes in, each with its own copy of the Set procedure.
const std::vector<Setter>& Setters() {
    static const std::vector<Setter> setters = {
        {"dword", [](NameBag& b, const CountedString* n) { return b.SetDword(n, 1); }, kTypeDword},
        {"qword", [](NameBag& b, const CountedString* n) { return b.SetQword(n, 2); }, kTypeQword},
        {"byte", [](NameBag& b, const CountedString* n) { return b.SetByte(n, 3); }, kTypeByte},
        {"string", [](NameBag& b, const CountedString* n) { return b.SetString(n, kUnits, sizeof kUnits); },
         kTypeString},
        {"binary", [](NameBag& b, const CountedString* n) { return b.SetBinary(n, kBlob, sizeof kBlob); },
         kTypeBinary},
        {"append_dword", [](NameBag& b, const CountedString* n) { return b.AppendDword(n, 4); }, kTypeDword},
        {"append_string",
         [](NameBag& b, const CountedString* n) { return b.AppendString(n, kUnits, sizeof kUnits); },
         kTypeString},
    };
    return setters;
}

// A distinct name for every index: "n" and the index in letters.
std::u16string NameNumber(std::uint32_t i) {
    std::u16string name = u"n";
    do {
        name += static_cast<char16_t>(u'a' + i % 26);
        i /= 26;
    } while (i != 0);
    return name;
}

// A bag of `count` dwords in one of the ways it finds names.
enum class Regime { Empty, SmallFull, Indexed, ReadFromWire };

const char* RegimeName(Regime regime) {
    switch (regime) {
        case Regime::Empty: return "empty";
        case Regime::SmallFull: return "small_full";
        case Regime::Indexed: return "indexed";
        case Regime::ReadFromWire: return "read_from_wire";
    }
    return "?";
}

void FillBag(NameBag& bag, Regime regime) {
    const std::uint32_t count = regime == Regime::Empty ? 0 : regime == Regime::SmallFull ? 16 : 40;
    NameBag built;
    for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(built.SetDword(TestName(NameNumber(i)), i), kOk);
    if (regime != Regime::ReadFromWire) {
        for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(bag.SetDword(TestName(NameNumber(i)), i), kOk);
        return;
    }
    const Bytes wire = Snapshot(built);
    ASSERT_EQ(bag.Deserialize(wire.data(), static_cast<std::uint32_t>(wire.size())), kOk);
}

constexpr Regime kRegimes[] = {Regime::Empty, Regime::SmallFull, Regime::Indexed, Regime::ReadFromWire};

// --- names no entry could have ---------------------------------------------

TEST(BagRefusals, EverySetRefusesANameNoEntryCouldHave) {
    char16 units[16] = {u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm'};
    CountedString odd{3, 4, units};
    CountedString noUnits{4, 4, nullptr};
    // One unit longer than the longest name, and its first twelve units an
    // entry's name: the Set must not find that entry by a prefix.
    CountedString overlong{kMaxBagNameBytes + 2, kMaxBagNameBytes + 2, units};
    const struct {
        const char* what;
        const CountedString* name;
    } names[] = {{"null", nullptr}, {"odd_length", &odd}, {"no_units", &noUnits}, {"overlong", &overlong}};
    for (const Regime regime : kRegimes) {
        for (const Setter& setter : Setters()) {
            NameBag bag;
            FillBag(bag, regime);
            CountedString prefix{kMaxBagNameBytes, kMaxBagNameBytes, units};
            ASSERT_EQ(bag.SetDword(&prefix, 9), kOk);
            for (const auto& name : names) {
                const Bytes before = Snapshot(bag);
                EXPECT_EQ(setter.set(bag, name.name), kInvalidArg)
                    << RegimeName(regime) << " " << setter.label << " " << name.what;
                EXPECT_EQ(Snapshot(bag), before) << RegimeName(regime) << " " << setter.label << " " << name.what;
            }
        }
    }
}

// --- missing out parameters or names ---------------------------------------

TEST(BagRefusals, EveryReadRefusesAMissingNameOrOutAndWritesNothing) {
    using Read = std::function<ResultCode(NameBag&, const CountedString*, bool withOut)>;
    constexpr std::uint32_t kUntouched = 0xA5A5A5A5;
    // Each read, with its out parameters given or not; the entry read is
    // of the type the read asks for, so that only the missing argument
    // can be refused.
    struct ReadCase {
        const char* label;
        Set store;
        Read read;
        bool givesRoom = false;  // sets out32 to the buffer's size before reading
        ResultCode answer = kOk;  // with both given
    };
    const Set dword = [](NameBag& b, const CountedString* n) { return b.SetDword(n, 5); };
    const Set string = [](NameBag& b, const CountedString* n) { return b.SetString(n, kUnits, sizeof kUnits); };
    const Set binary = [](NameBag& b, const CountedString* n) { return b.SetBinary(n, kBlob, sizeof kBlob); };
    std::uint32_t out32 = kUntouched;
    std::uint64_t out64 = kUntouched;
    std::uint8_t out8 = 0xA5;
    std::int32_t type = static_cast<std::int32_t>(kUntouched);
    unsigned char buffer[16] = {};
    char16 nameUnits[16] = {};
    CountedString nameOut{0, sizeof nameUnits, nameUnits};
    const ReadCase reads[] = {
        {"GetType", dword, [&](NameBag& b, const CountedString* n, bool o) { return b.GetType(n, o ? &type : nullptr); }},
        {"GetValueType", dword,
         [&](NameBag& b, const CountedString* n, bool o) { return b.GetValueType(n, o ? &type : nullptr); }},
        {"GetValueSize", string,
         [&](NameBag& b, const CountedString* n, bool o) { return b.GetValueSize(n, o ? &out32 : nullptr); }},
        {"GetDword", dword, [&](NameBag& b, const CountedString* n, bool o) { return b.GetDword(n, o ? &out32 : nullptr); }},
        {"GetQword", [](NameBag& b, const CountedString* n) { return b.SetQword(n, 6); },
         [&](NameBag& b, const CountedString* n, bool o) { return b.GetQword(n, o ? &out64 : nullptr); }},
        {"GetByte", [](NameBag& b, const CountedString* n) { return b.SetByte(n, 7); },
         [&](NameBag& b, const CountedString* n, bool o) { return b.GetByte(n, o ? &out8 : nullptr); }},
        {"GetString", string,
         [&](NameBag& b, const CountedString* n, bool o) {
             out32 = sizeof buffer;
             return b.GetString(n, buffer, o ? &out32 : nullptr);
         },
         true},
        {"GetBinary", binary,
         [&](NameBag& b, const CountedString* n, bool o) {
             out32 = sizeof buffer;
             return b.GetBinary(n, buffer, o ? &out32 : nullptr);
         },
         true},
        {"TakeDword", dword,
         [&](NameBag& b, const CountedString* n, bool o) { return b.TakeDword(n, o ? &out32 : nullptr); }},
        {"NextName", dword,
         [&](NameBag& b, const CountedString* n, bool o) { return b.NextName(n, o ? &nameOut : nullptr); }, false,
         kNoMoreItems},
    };
    for (const Regime regime : {Regime::SmallFull, Regime::Indexed}) {
        for (const ReadCase& c : reads) {
            NameBag bag;
            FillBag(bag, regime);
            TestName name(u"read");
            ASSERT_EQ(c.store(bag, name), kOk);
            const Bytes before = Snapshot(bag);
            out32 = kUntouched;
            out64 = kUntouched;
            out8 = 0xA5;
            type = static_cast<std::int32_t>(kUntouched);
            nameOut.Length = 0;
            EXPECT_EQ(c.read(bag, nullptr, true), kInvalidArg) << RegimeName(regime) << " " << c.label << " no name";
            // The blob reads give their room in out32: a refusal leaves it.
            EXPECT_EQ(out32, c.givesRoom ? static_cast<std::uint32_t>(sizeof buffer) : kUntouched) << c.label;
            EXPECT_EQ(out64, kUntouched) << c.label;
            EXPECT_EQ(out8, 0xA5) << c.label;
            EXPECT_EQ(type, static_cast<std::int32_t>(kUntouched)) << c.label;
            EXPECT_EQ(nameOut.Length, 0) << c.label;
            EXPECT_EQ(c.read(bag, name, false), kInvalidArg) << RegimeName(regime) << " " << c.label << " no out";
            EXPECT_EQ(Snapshot(bag), before) << RegimeName(regime) << " " << c.label;
            // The same read with both is answered.
            EXPECT_EQ(c.read(bag, name, true), c.answer) << RegimeName(regime) << " " << c.label;
        }
    }
    NameBag bag;
    EXPECT_EQ(bag.FirstName(nullptr), kInvalidArg);
    Text text;
    ASSERT_EQ(text.Assign(testing::Units(u"kept").data()), kOk);
    EXPECT_EQ(bag.GetStringText(nullptr, text), kInvalidArg);
    EXPECT_EQ(std::u16string(text.data(), text.data() + text.size()), u"kept");
}

// --- memory running out while the bag grows ----------------------------------

// Grows a bag one new name at a time, each Set made to fail at its first,
// second ... allocation until it succeeds: every failure is reported as out
// of memory with the bag as it was, whether the bag was about to start an
// index, grow it, or find names by walks; at the end every name is there with
// its own type and nothing is left allocated.
TEST(BagRefusals, ASetThatRunsOutOfMemoryLeavesTheBagWholeAtEverySize) {
    constexpr std::uint32_t kNames = 72;
    for (const Regime start : {Regime::Empty, Regime::ReadFromWire}) {
        for (const Setter& setter : Setters()) {
            FaultAllocator allocator;
            {
                NameBag bag;
                FillBag(bag, start);
                const std::uint32_t first = bag.Count();
                std::uint32_t failures = 0;
                for (std::uint32_t i = first; i < first + kNames; ++i) {
                    TestName name(NameNumber(i));
                    for (std::uint64_t failAt = 1;; ++failAt) {
                        const Bytes before = Snapshot(bag);
                        allocator.FailAt(failAt);
                        allocator.ResetCounts();
                        const ResultCode r = setter.set(bag, name);
                        const bool failed = allocator.failures() > 0;
                        allocator.FailNone();
                        // An index the walks of a large bag would have liked
                        // can go without: such a Set still succeeds.
                        if (r == kOk) {
                            ASSERT_TRUE(bag.Exists(name)) << setter.label << " name " << i;
                            break;
                        }
                        ASSERT_TRUE(failed) << setter.label << " name " << i << " allocation " << failAt;
                        ++failures;
                        ASSERT_EQ(r, kOutOfMemory) << setter.label << " name " << i << " allocation " << failAt;
                        ASSERT_EQ(Snapshot(bag), before) << setter.label << " name " << i << " allocation " << failAt;
                        ASSERT_FALSE(bag.Exists(name)) << setter.label << " name " << i;
                    }
                }
                // Every new name costs its entry at least.
                EXPECT_GE(failures, kNames);
                ASSERT_EQ(bag.Count(), first + kNames);
                for (std::uint32_t i = 0; i < first + kNames; ++i) {
                    std::int32_t type = -1;
                    EXPECT_EQ(bag.GetType(TestName(NameNumber(i)), &type), kOk) << RegimeName(start) << " " << i;
                    EXPECT_EQ(type, i < first ? kTypeDword : setter.type) << RegimeName(start) << " " << i;
                }
            }
            EXPECT_EQ(allocator.liveBlocks(), 0u) << RegimeName(start) << " " << setter.label;
        }
    }
}

}  // namespace
}  // namespace attrclient
