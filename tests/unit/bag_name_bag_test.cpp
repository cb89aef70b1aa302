#include "bag/name_bag.h"
#include "support/bag_test_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::Snapshot;
using testing::TestName;
using testing::Header;
using testing::Put16;
using testing::Put32;
using testing::Put64;
using testing::PutName;

// The units carry no terminator. A CountedString made over them only points into the vector, so
// the vector has to outlive it.
std::vector<char16> Repeat(std::size_t units, char16 unit = u'v') { return std::vector<char16>(units, unit); }

// --- typed values ----------------------------------------------------------

struct TypeCase {
    const char* label;
    std::function<ResultCode(NameBag&, const CountedString*)> set;
    // The number GetType reports, which also serves as the index into kReads in the test below.
    std::int32_t type;
    std::uint32_t size;
};

// Asks every typed read of the bag for `name` and returns which ones succeeded.
std::string ReadsThatSucceed(NameBag& bag, const CountedString* name) {
    std::string ok;
    std::uint32_t dword = 0;
    std::uint64_t qword = 0;
    std::uint8_t byte = 0;
    // Larger than any value stored by the type cases, so a read can fail only because of the type
    // and never for lack of room.
    unsigned char buffer[64];
    std::uint32_t size = sizeof buffer;
    if (bag.GetDword(name, &dword) == kOk) ok += "dword ";
    if (bag.GetQword(name, &qword) == kOk) ok += "qword ";
    if (bag.GetByte(name, &byte) == kOk) ok += "byte ";
    if (bag.GetString(name, buffer, &size) == kOk) ok += "string ";
    // The size is both input and output. GetString may have lowered it to the length of its value,
    // so the full capacity is put back before the next read.
    size = sizeof buffer;
    if (bag.GetBinary(name, buffer, &size) == kOk) ok += "binary ";
    return ok;
}

const char16 kUnits[] = {u'h', u'e', u'l', u'l', u'o'};
const unsigned char kBlob[] = {1, 2, 3};

class TypedValueTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypedValueTest, StoresTypeSizeMarkAndAnswersOnlyItsOwnRead) {
    const TypeCase& c = GetParam();
    NameBag bag;
    TestName name(u"Value");
    ASSERT_EQ(c.set(bag, name), kOk);
    // No type has this number, so the comparison below cannot pass on a value that was left
    // unwritten.
    std::int32_t type = -7;
    ASSERT_EQ(bag.GetType(name, &type), kOk);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(bag.GetValueType(name, &type), kOk);
    EXPECT_EQ(type, c.type);
    std::uint32_t size = 0;
    ASSERT_EQ(bag.GetValueSize(name, &size), kOk);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(bag.MaxItemSize(), c.size);
    EXPECT_TRUE(bag.IsModified(name));
    EXPECT_EQ(bag.Count(), 1u);

    // Ordered by type number: 0 dword, 1 string, 2 binary, 3 qword, 4 byte. Comparing the whole
    // text shows both that the matching read works and that the other four refuse.
    static const char* const kReads[] = {"dword ", "string ", "binary ", "qword ", "byte "};
    EXPECT_EQ(ReadsThatSucceed(bag, name), kReads[c.type]);
    std::uint32_t dword = 0;
    if (c.type != 0) {
        EXPECT_EQ(bag.GetDword(name, &dword), kTypeMismatch);
    }
    TestName missing(u"Missing");
    EXPECT_EQ(bag.GetDword(missing, &dword), kNotFound);
    EXPECT_EQ(bag.GetType(missing, &type), kNotFound);
    EXPECT_EQ(bag.GetValueSize(missing, &size), kNotFound);
}

INSTANTIATE_TEST_SUITE_P(
    Types, TypedValueTest,
    ::testing::Values(
        TypeCase{"dword", [](NameBag& b, const CountedString* n) { return b.SetDword(n, 0xA1B2C3D4); }, 0, 4},
        TypeCase{"string", [](NameBag& b, const CountedString* n) { return b.SetString(n, kUnits, 10); }, 1, 10},
        TypeCase{"binary", [](NameBag& b, const CountedString* n) { return b.SetBinary(n, kBlob, 3); }, 2, 3},
        TypeCase{"qword", [](NameBag& b, const CountedString* n) { return b.SetQword(n, 0x0102030405060708); }, 3, 8},
        TypeCase{"byte", [](NameBag& b, const CountedString* n) { return b.SetByte(n, 0xFE); }, 4, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NameBag, ValuesReadBackExactly) {
    NameBag bag;
    TestName d(u"D"), q(u"Q"), b(u"B"), s(u"S"), x(u"X");
    // The dword and the byte have their top bit set and the two halves of the qword differ, so a
    // truncated, sign-extended or swapped value would show.
    ASSERT_EQ(bag.SetDword(d, 0xA1B2C3D4), kOk);
    ASSERT_EQ(bag.SetQword(q, 0xFFFFFFFF00000001), kOk);
    ASSERT_EQ(bag.SetByte(b, 0xFE), kOk);
    ASSERT_EQ(bag.SetString(s, kUnits, 10), kOk);
    ASSERT_EQ(bag.SetBinary(x, kBlob, 3), kOk);
    std::uint32_t dword = 0;
    std::uint64_t qword = 0;
    std::uint8_t byte = 0;
    EXPECT_EQ(bag.GetDword(d, &dword), kOk);
    EXPECT_EQ(dword, 0xA1B2C3D4u);
    EXPECT_EQ(bag.GetQword(q, &qword), kOk);
    EXPECT_EQ(qword, 0xFFFFFFFF00000001u);
    EXPECT_EQ(bag.GetByte(b, &byte), kOk);
    EXPECT_EQ(byte, 0xFE);
    char16 units[8] = {};
    std::uint32_t size = sizeof units;
    EXPECT_EQ(bag.GetString(s, units, &size), kOk);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::memcmp(units, kUnits, 10), 0);
    unsigned char blob[3] = {};
    // Exactly the size of the value, which must be enough room.
    size = 3;
    EXPECT_EQ(bag.GetBinary(x, blob, &size), kOk);
    EXPECT_EQ(std::memcmp(blob, kBlob, 3), 0);
    // The largest of the stored sizes 4, 8, 1, 10 and 3.
    EXPECT_EQ(bag.MaxItemSize(), 10u);
}

// --- names -----------------------------------------------------------------

TEST(NameBag, NewNamesAreMeasuredAndRefusedWithoutChange) {
    struct Case {
        std::size_t units;
        // Twelve units, or 24 bytes, is the longest name accepted and 13 is the first refused. The
        // empty name is a valid name.
        ResultCode expected;
    } cases[] = {{0, kOk}, {1, kOk}, {12, kOk}, {13, kInvalidArg}, {200, kInvalidArg}};
    for (const Case& c : cases) {
        NameBag bag;
        TestName other(u"Other");
        ASSERT_EQ(bag.SetByte(other, 1), kOk);
        const Bytes before = Snapshot(bag);
        // With 0 units data() may be null, and a name of length zero must be accepted even then.
        const auto units = Repeat(c.units, u'n');
        CountedString name{static_cast<std::uint16_t>(c.units * 2), static_cast<std::uint16_t>(c.units * 2),
                           const_cast<char16*>(units.data())};
        EXPECT_EQ(bag.SetDword(&name, 7), c.expected) << c.units << " units";
        // For an accepted name this finds the entry SetDword has just made and replaces its value,
        // which is why the count below is 2 and not 3.
        EXPECT_EQ(bag.SetString(&name, kUnits, 2), c.expected) << c.units << " units";
        if (c.expected == kOk) {
            EXPECT_EQ(bag.Count(), 2u);
            EXPECT_TRUE(bag.Exists(&name));
        } else {
            EXPECT_EQ(Snapshot(bag), before);
            EXPECT_FALSE(bag.Exists(&name));
        }
    }
}

TEST(NameBag, ANameLongerThanAnyEntrysIsNotTheEntryItBeginsWith) {
    // In a small bag and in one large enough for the index.
    for (const std::size_t others : {0u, 40u}) {
        NameBag bag;
        for (std::size_t i = 0; i < others; ++i) {
            // The two remainders repeat together only after 130 steps, so the 40 names are all
            // different. They have 2 to 11 units and begin with 'o', which keeps them apart from
            // the names under test.
            TestName other(u"o" + std::u16string(1 + i % 10, static_cast<char16_t>(u'a' + i % 26)));
            ASSERT_EQ(bag.SetDword(other, 0), kOk);
        }
        const auto units = Repeat(13, u'n');
        CountedString longest{24, 24, const_cast<char16*>(units.data())};
        // Shares its buffer with the 12-unit name, so the first 24 bytes are the same. A lookup
        // that cut the name to the longest length would wrongly find that entry.
        CountedString longer{26, 26, const_cast<char16*>(units.data())};
        ASSERT_EQ(bag.SetDword(&longest, 7), kOk);
        const Bytes before = Snapshot(bag);
        std::uint32_t dword = 0;
        EXPECT_FALSE(bag.Exists(&longer)) << others;
        EXPECT_EQ(bag.GetDword(&longer, &dword), kNotFound) << others;
        // The answer depends on the call: reads treat the name as absent, a Set refuses it because
        // it would have to create it, and Remove succeeds as it does for any missing name.
        EXPECT_EQ(bag.SetDword(&longer, 8), kInvalidArg) << others;
        EXPECT_EQ(bag.Remove(&longer), kOk) << others;
        EXPECT_EQ(Snapshot(bag), before) << others;
    }
}

TEST(NameBag, OddOrMissingNamesAreRefused) {
    NameBag bag;
    const auto units = Repeat(3);
    // Three bytes end in the middle of a unit, so this is no valid name although the buffer is
    // large enough.
    CountedString odd{3, 4, const_cast<char16*>(units.data())};
    EXPECT_EQ(bag.SetDword(&odd, 1), kInvalidArg);
    EXPECT_EQ(bag.SetDword(nullptr, 1), kInvalidArg);
    EXPECT_EQ(bag.SetBinary(nullptr, kBlob, 3), kInvalidArg);
    std::uint32_t dword = 0;
    EXPECT_EQ(bag.GetDword(nullptr, &dword), kInvalidArg);
    EXPECT_FALSE(bag.Exists(nullptr));
    EXPECT_FALSE(bag.IsModified(nullptr));
    // Removing nothing counts as success, while the Sets and GetDword refuse a null name and the
    // two yes-or-no questions answer false.
    EXPECT_EQ(bag.Remove(nullptr), kOk);
    EXPECT_EQ(bag.Count(), 0u);
}

TEST(NameBag, NamesDifferingInCaseAreDifferentEntries) {
    NameBag bag;
    TestName lower(u"size"), upper(u"SIZE");
    ASSERT_EQ(bag.SetDword(lower, 1), kOk);
    ASSERT_EQ(bag.SetDword(upper, 2), kOk);
    EXPECT_EQ(bag.Count(), 2u);
    std::uint32_t value = 0;
    ASSERT_EQ(bag.GetDword(lower, &value), kOk);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(bag.GetDword(upper, &value), kOk);
    EXPECT_EQ(value, 2u);
}

// An entry's name against one that differs from it in a single byte, low or
// high, at every place of every length, and against itself in another buffer
// and one unit shorter: each byte of a name counts, whichever of the
// overlapping words covers it.
TEST(NameBagEntry, EveryByteOfANameCounts) {
    for (std::uint16_t units = 0; units <= kMaxBagNameUnits; ++units) {
        const auto base = Repeat(units, u'n');
        const auto length = static_cast<std::uint16_t>(units * sizeof(char16));
        const CountedString name{length, length, const_cast<char16*>(base.data())};
        const NameBagEntry entry(name, HashName(name));
        // A separate buffer with the same units, so equality has to come from the contents and not
        // from the pointer.
        auto copy = base;
        const CountedString same{length, length, copy.data()};
        EXPECT_TRUE(entry.NameEquals(same)) << units;
        if (units != 0) {
            // The same units with only Length reduced by one unit, so the length alone has to tell
            // the names apart.
            const CountedString shorter{static_cast<std::uint16_t>(length - 2), length, copy.data()};
            EXPECT_FALSE(entry.NameEquals(shorter)) << units;
        }
        for (std::uint16_t at = 0; at < units; ++at) {
            // The base unit 'n' is 0x006E. 'm' is 0x006D and changes only the low byte; 0x016E
            // changes only the high byte.
            for (const char16 changed : {char16{u'm'}, static_cast<char16>(0x016E)}) {
                auto variant = base;
                variant[at] = changed;
                const CountedString other{length, length, variant.data()};
                EXPECT_FALSE(entry.NameEquals(other)) << units << " units, unit " << at << " changed";
            }
        }
    }
}

// --- replacing values in place -------------------------------------------------

// Names in list order, read with FirstName and then NextName of the name just
// returned, in the same buffer.
std::vector<std::u16string> Names(NameBag& bag) {
    std::vector<std::u16string> names;
    // Room for the longest name of 12 units, so a walk cannot stop early with kMoreData.
    char16 units[12];
    CountedString out{0, sizeof units, units};
    ResultCode r = bag.FirstName(&out);
    // The bound ends the walk if the names should ever run in a circle. The last result is then
    // still kOk, and the check after the loop fails instead of the test hanging.
    while (r == kOk && names.size() <= bag.Count()) {
        names.emplace_back(reinterpret_cast<const char16_t*>(units), out.Length / 2);
        // The same string is input and output, so NextName has to find the current entry before it
        // writes the next name over it.
        r = bag.NextName(&out, &out);
    }
    EXPECT_EQ(r, kNoMoreItems);
    return names;
}

TEST(NameBag, SetOnAnExistingNameReplacesTypeAndValueInPlace) {
    NameBag bag;
    TestName a(u"A"), text(u"Text"), c(u"C");
    ASSERT_EQ(bag.SetDword(a, 1), kOk);
    ASSERT_EQ(bag.SetString(text, kUnits, 10), kOk);
    ASSERT_EQ(bag.SetDword(c, 3), kOk);
    // Leaves the coming Set as the only source of a mark, so the checks on Text and A mean
    // something.
    bag.ClearModified();

    // The entry in the middle goes from a 10-byte string to a dword. Had it been removed and added
    // again, the order checked below would be A, C, Text.
    ASSERT_EQ(bag.SetDword(text, 42), kOk);
    EXPECT_EQ(bag.Count(), 3u);
    EXPECT_EQ(Names(bag), (std::vector<std::u16string>{u"A", u"Text", u"C"}));
    char16 units[8];
    std::uint32_t size = sizeof units;
    EXPECT_EQ(bag.GetString(text, units, &size), kTypeMismatch);
    std::uint32_t value = 0;
    EXPECT_EQ(bag.GetDword(text, &value), kOk);
    EXPECT_EQ(value, 42u);
    EXPECT_TRUE(bag.IsModified(text));
    EXPECT_FALSE(bag.IsModified(a));
    EXPECT_EQ(bag.MaxItemSize(), 10u);  // a high-water mark
}

TEST(NameBag, ScalarValueLeavesNoBufferBehindForALaterString) {
    NameBag bag;
    TestName name(u"Q");
    // A scalar that is not zero. If the following SetString took these bits for an old buffer, it
    // would reuse or free an address that was never allocated.
    ASSERT_EQ(bag.SetQword(name, 0x00000000FFFF0000), kOk);
    const char16 eight[4] = {u'w', u'x', u'y', u'z'};
    ASSERT_EQ(bag.SetString(name, eight, 8), kOk);
    char16 out[4] = {};
    std::uint32_t size = sizeof out;
    ASSERT_EQ(bag.GetString(name, out, &size), kOk);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::memcmp(out, eight, 8), 0);
}

TEST(NameBag, SetFromTheEntrysOwnValue) {
    // The new buffer is filled before the old one is let go, so a value may be
    // stored from a pointer into its own entry.
    NameBag bag;
    TestName name(u"Self");
    ASSERT_EQ(bag.SetBinary(name, kBlob, 3), kOk);
    unsigned char copy[3];
    std::uint32_t size = 3;
    ASSERT_EQ(bag.GetBinary(name, copy, &size), kOk);
    ASSERT_EQ(bag.SetBinary(name, kBlob + 1, 2), kOk);
    size = 3;
    ASSERT_EQ(bag.GetBinary(name, copy, &size), kOk);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(copy[0], 2);
    EXPECT_EQ(copy[1], 3);
}

// --- the size limit of string and binary values, and the mended failure -------

TEST(NameBag, LargestValueIs65535Bytes) {
    NameBag bag;
    TestName name(u"Big");
    std::vector<unsigned char> data(65536, 0x5A);
    // The longest value allowed, which is also the largest number a 16-bit size can hold.
    ASSERT_EQ(bag.SetBinary(name, data.data(), 65535), kOk);
    EXPECT_EQ(bag.MaxItemSize(), 65535u);
    TestName other(u"Other");
    const Bytes before = Snapshot(bag);
    // One byte over the limit. The answer is kOutOfMemory, the same as for a failed allocation,
    // and not kInvalidArg; no entry may be left behind for the new name.
    EXPECT_EQ(bag.SetBinary(other, data.data(), 65536), kOutOfMemory);
    EXPECT_EQ(bag.SetString(other, reinterpret_cast<const char16*>(data.data()), 65536), kOutOfMemory);
    EXPECT_EQ(Snapshot(bag), before);
    EXPECT_FALSE(bag.Exists(other));
}

TEST(NameBag, FailedSetOnAnExistingEntryKeepsItExactly) {
    std::vector<unsigned char> huge(70000, 1);
    using Set = std::function<ResultCode(NameBag&, const CountedString*)>;
    // Both sizes are over the limit and would look valid if cut to 16 bits: 65536 would become 0
    // and 70000 would become 4464.
    const Set failing[] = {
        [&](NameBag& b, const CountedString* n) { return b.SetBinary(n, huge.data(), 65536); },
        [&](NameBag& b, const CountedString* n) {
            return b.SetString(n, reinterpret_cast<const char16*>(huge.data()), 70000);
        },
    };
    // Old values with a buffer, without one as a scalar, and without one as an empty string, since
    // each is held differently when the failure comes.
    const Set existing[] = {
        [](NameBag& b, const CountedString* n) { return b.SetString(n, kUnits, 10); },
        [](NameBag& b, const CountedString* n) { return b.SetBinary(n, kBlob, 3); },
        [](NameBag& b, const CountedString* n) { return b.SetQword(n, 99); },
        [](NameBag& b, const CountedString* n) { return b.SetString(n, nullptr, 0); },
    };
    for (const Set& fail : failing) {
        for (const Set& first : existing) {
            NameBag bag;
            TestName name(u"Kept"), after(u"After");
            ASSERT_EQ(first(bag, name), kOk);
            // A second entry after the first, so that an entry dropped and added again would show
            // as a change of order in the snapshot.
            ASSERT_EQ(bag.SetDword(after, 1), kOk);
            bag.ClearModified();
            const Bytes before = Snapshot(bag);
            EXPECT_EQ(fail(bag, name), kOutOfMemory);
            EXPECT_EQ(Snapshot(bag), before);  // type, value, flag, place and mark
            EXPECT_FALSE(bag.IsModified(name));
        }
    }
}

// --- null buffers and sizes ------------------------------------------------------

TEST(NameBag, EmptyStringFromANullPointer) {
    NameBag bag;
    TestName name(u"Empty");
    // A null pointer is accepted only together with size 0, and the refusal must come before an
    // entry is made, as the count below shows.
    EXPECT_EQ(bag.SetString(name, nullptr, 2), kInvalidArg);
    EXPECT_EQ(bag.SetBinary(name, nullptr, 1), kInvalidArg);
    EXPECT_EQ(bag.Count(), 0u);
    ASSERT_EQ(bag.SetString(name, nullptr, 0), kOk);
    std::uint32_t size = 0;
    // Zero bytes are needed and zero are offered, so this is a complete read and not kMoreData,
    // and the null buffer does not matter.
    EXPECT_EQ(bag.GetString(name, nullptr, &size), kOk);
    EXPECT_EQ(size, 0u);
    std::int32_t type = -1;
    ASSERT_EQ(bag.GetType(name, &type), kOk);
    EXPECT_EQ(type, 1);
}

TEST(NameBag, BufferReadsReportTheSizeTheyNeed) {
    NameBag bag;
    TestName name(u"Blob");
    const unsigned char ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(bag.SetBinary(name, ten, 10), kOk);
    // Too little room gives kMoreData and the size needed, with or without a buffer, so a null
    // buffer with size 0 serves to ask for the size. A null buffer that claims enough room is an
    // error and leaves the size at 16.
    struct Case {
        bool nullBuffer;
        std::uint32_t size;
        ResultCode expected;
        std::uint32_t sizeAfter;
        bool copied;
    } cases[] = {
        {true, 0, kMoreData, 10, false},    {false, 9, kMoreData, 10, false}, {false, 10, kOk, 10, true},
        {false, 16, kOk, 10, true},         {true, 16, kInvalidArg, 16, false},
    };
    for (const Case& c : cases) {
        unsigned char buffer[16];
        // Differs from the stored bytes, so the comparison shows whether anything was copied and
        // byte 10 shows whether the copy ran past the value.
        std::memset(buffer, 0xEE, sizeof buffer);
        std::uint32_t size = c.size;
        EXPECT_EQ(bag.GetBinary(name, c.nullBuffer ? nullptr : buffer, &size), c.expected) << c.size;
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(std::memcmp(buffer, ten, 10) == 0, c.copied);
        if (c.copied) {
            EXPECT_EQ(buffer[10], 0xEE) << "no terminator is added";
        }
    }
    std::uint32_t size = 16;
    unsigned char buffer[16];
    TestName missing(u"Missing");
    EXPECT_EQ(bag.GetBinary(missing, buffer, &size), kNotFound);
    EXPECT_EQ(bag.GetString(name, buffer, &size), kTypeMismatch);
}

// --- remove, clear, the mark -------------------------------------------------------

TEST(NameBag, RemoveClosesTheGapAndKeepsTheMark) {
    NameBag bag;
    TestName a(u"A"), b(u"B"), c(u"C"), missing(u"Z");
    ASSERT_EQ(bag.SetDword(a, 1), kOk);
    ASSERT_EQ(bag.SetString(b, kUnits, 10), kOk);
    ASSERT_EQ(bag.SetDword(c, 3), kOk);
    EXPECT_EQ(bag.MaxItemSize(), 10u);
    EXPECT_EQ(bag.Remove(missing), kOk);
    EXPECT_EQ(bag.Count(), 3u);
    EXPECT_EQ(bag.Remove(b), kOk);
    EXPECT_EQ(bag.Count(), 2u);
    EXPECT_FALSE(bag.Exists(b));
    EXPECT_EQ(Names(bag), (std::vector<std::u16string>{u"A", u"C"}));
    // Still the size of the removed string: removing an entry does not lower this mark, only Clear
    // brings it back to 0.
    EXPECT_EQ(bag.MaxItemSize(), 10u);
    // A header of 16 bytes and 9 for each entry, 34 in all: 2 for the one-unit name and 7 for the
    // rest, among them the type byte and the four bytes of the dword.
    EXPECT_EQ(bag.SerializedSize(), 16u + 2 * (2 + 7));
    bag.Clear();
    EXPECT_EQ(bag.Count(), 0u);
    EXPECT_EQ(bag.MaxItemSize(), 0u);
    EXPECT_EQ(bag.MaxNameLength(), 0u);
    EXPECT_FALSE(bag.Exists(a));
    ASSERT_EQ(bag.SetByte(a, 1), kOk);  // usable after Clear
    EXPECT_EQ(bag.Count(), 1u);
}

// Names of every length, each with a twin that differs in one unit only, at
// every place in turn: a lookup finds the name and never its twin, in a
// small bag, an indexed one, and one fresh from the wire, whose first lookup
// compares names without their hashes.
TEST(NameBag, NamesThatDifferInOneUnitAnywhereAreTwoNames) {
    for (const std::uint32_t fill : {0u, 40u}) {
        for (std::size_t units = 1; units <= kMaxBagNameBytes / sizeof(char16); ++units) {
            for (std::size_t at = 0; at < units; ++at) {
                NameBag bag;
                for (std::uint32_t i = 0; i < fill; ++i) {
                    std::u16string other = u"f";
                    // Gives f0 to f39. None of them can equal a tested name, which is made of 'n'
                    // and at most one 'm'.
                    for (const char digit : std::to_string(i)) other += static_cast<char16_t>(digit);
                    ASSERT_EQ(bag.SetDword(TestName(other), i), kOk);
                }
                std::u16string name(units, u'n'), twin = name;
                twin[at] = u'm';
                // The name is a temporary that is gone after this statement, so the bag has to
                // keep its own copy for the later lookups to find.
                ASSERT_EQ(bag.SetDword(TestName(name), 1), kOk);
                std::uint32_t value = 0;
                // Asked before the twin is stored, when only a comparison that misses the changed
                // unit could find anything.
                EXPECT_EQ(bag.GetDword(TestName(twin), &value), kNotFound) << units << " units, unit " << at;
                ASSERT_EQ(bag.SetDword(TestName(twin), 2), kOk);
                EXPECT_EQ(bag.GetDword(TestName(name), &value), kOk);
                EXPECT_EQ(value, 1u) << units << " units, unit " << at;
                EXPECT_EQ(bag.GetDword(TestName(twin), &value), kOk);
                EXPECT_EQ(value, 2u) << units << " units, unit " << at;

                NameBag one, fresh;
                ASSERT_EQ(one.SetDword(TestName(name), 3), kOk);
                const Bytes wire = Snapshot(one);
                ASSERT_EQ(fresh.Deserialize(wire.data(), static_cast<std::uint32_t>(wire.size())), kOk);
                // The twin is tried first, while the name is still there to be mistaken for it.
                // The failed take must leave the entry in place for the next line.
                EXPECT_EQ(fresh.TakeDword(TestName(twin), &value), kNotFound) << units << " units, unit " << at;
                EXPECT_EQ(fresh.TakeDword(TestName(name), &value), kOk) << units << " units, unit " << at;
            }
        }
    }
}

// A bag read from the wire whose status is taken before any other lookup,
// then given entries by Append, holds and finds what the same steps through
// the Sets give: the entry taken from the middle or either end, the appended
// names found, and the bag's bytes alike.
TEST(NameBag, TakeFromAFreshBagThenAppendIsLikeTheSets) {
    TestName status(u"$S"), text(u"$T"), number(u"$N");
    // Puts the status first, in the middle and last among the three entries.
    for (int takenAt = 0; takenAt < 3; ++takenAt) {
        NameBag source;
        std::vector<std::u16string> names = {u"a", u"b"};
        names.insert(names.begin() + takenAt, u"$S");
        for (const std::u16string& n : names) {
            TestName name(n);
            // Gives each entry its own value: 107 for a, 108 for b and 56 for $S. Taking the wrong
            // entry would therefore show in the value.
            ASSERT_EQ(source.SetDword(name, n.size() * 10u + n[0]), kOk);
        }
        const Bytes wire = Snapshot(source);
        NameBag appended, set;
        ASSERT_EQ(appended.Deserialize(wire.data(), static_cast<std::uint32_t>(wire.size())), kOk);
        ASSERT_EQ(set.Deserialize(wire.data(), static_cast<std::uint32_t>(wire.size())), kOk);
        std::uint32_t taken = 0, expected = 0;
        // The comparison bag reaches the same state by a read and a Remove, while the other one
        // does both in a single TakeDword as its first lookup.
        ASSERT_EQ(set.GetDword(status, &expected), kOk);
        ASSERT_EQ(set.Remove(status), kOk);
        ASSERT_EQ(appended.TakeDword(status, &taken), kOk) << takenAt;
        EXPECT_EQ(taken, expected);
        // The status was the only name with this first unit, so any yes here would come from the
        // entry already taken. The appended names turn the answer to yes again further down.
        EXPECT_FALSE(appended.AnyNameBeginsWith(u'$')) << takenAt;
        EXPECT_TRUE(appended.AnyNameBeginsWith(u'b'));

        ASSERT_EQ(appended.AppendString(text, kUnits, sizeof kUnits), kOk);
        ASSERT_EQ(appended.AppendDword(number, 7), kOk);
        ASSERT_EQ(set.SetString(text, kUnits, sizeof kUnits), kOk);
        ASSERT_EQ(set.SetDword(number, 7), kOk);
        EXPECT_EQ(Snapshot(appended), Snapshot(set)) << takenAt;
        EXPECT_TRUE(appended.AnyNameBeginsWith(u'$'));
        for (const char16_t* n : {u"a", u"b", u"$T", u"$N"}) EXPECT_TRUE(appended.Exists(TestName(n))) << takenAt;
        EXPECT_FALSE(appended.Exists(status)) << takenAt;
        // Takes an entry that came in through Append, and its neighbour has to stay findable
        // afterwards.
        ASSERT_EQ(appended.TakeDword(number, &taken), kOk);
        EXPECT_EQ(taken, 7u);
        EXPECT_FALSE(appended.Exists(number));
        EXPECT_TRUE(appended.Exists(text));
    }
    // The Sets' own refusals.
    NameBag bag;
    char16 ab[] = {u'a', u'b'};
    CountedString odd{3, 4, ab};
    // Claims two units but has no buffer, unlike an empty name, whose length is zero.
    CountedString noUnits{4, 4, nullptr};
    EXPECT_EQ(bag.AppendDword(&odd, 1), kInvalidArg);
    EXPECT_EQ(bag.AppendDword(&noUnits, 1), kInvalidArg);
    EXPECT_EQ(bag.AppendString(text, nullptr, 2), kInvalidArg);
    // The smallest whole number of units over the limit: 65535 / 2 + 1 is 32768 units, or 65536
    // bytes.
    std::vector<char16> huge(kMaxBagValueBytes / 2 + 1, u'x');
    EXPECT_EQ(bag.AppendString(text, huge.data(), static_cast<std::uint32_t>(huge.size() * 2)), kOutOfMemory);
    EXPECT_EQ(bag.Count(), 0u);
}

// Taking a dword answers as GetDword does; only a dword that is there is
// removed, the others leave the bag as it was.
TEST(NameBag, TakeDwordIsGetDwordThenRemove) {
    NameBag bag;
    TestName a(u"A"), q(u"Q"), c(u"C"), absent(u"Z");
    ASSERT_EQ(bag.SetDword(a, 1), kOk);
    ASSERT_EQ(bag.SetQword(q, 2), kOk);
    ASSERT_EQ(bag.SetDword(c, 3), kOk);
    std::vector<char16> tooLong = Repeat(13);
    CountedString longName{26, 26, tooLong.data()};
    CountedString noUnits{4, 4, nullptr};
    // The rows share one bag and their order matters: the last one expects c to be gone because
    // the row before it took it.
    struct Case {
        const char* what;
        const CountedString* name;
        bool withValue;
        ResultCode result;
        std::uint32_t value;
    } cases[] = {
        {"no value", c, false, kInvalidArg, 0}, {"no units", &noUnits, true, kInvalidArg, 0},
        {"absent", absent, true, kNotFound, 0}, {"longer than any name", &longName, true, kNotFound, 0},
        {"a qword", q, true, kTypeMismatch, 0},   {"a dword", c, true, kOk, 3},
        {"taken already", c, true, kNotFound, 0},
    };
    for (const Case& k : cases) {
        const Bytes before = Snapshot(bag);
        std::uint32_t got = 77;
        std::uint32_t expected = 0;
        // Read before the take, since the entry is gone afterwards. The row without a value skips
        // the read.
        const bool readable = k.withValue && bag.GetDword(k.name, &expected) == kOk;
        EXPECT_EQ(bag.TakeDword(k.name, k.withValue ? &got : nullptr), k.result) << k.what;
        if (k.result != kOk) {
            // A refused take changes nothing, not even for the qword, whose name was found but
            // whose type is wrong.
            EXPECT_EQ(Snapshot(bag), before) << k.what;
            continue;
        }
        ASSERT_TRUE(readable) << k.what;
        EXPECT_EQ(got, k.value) << k.what;
        EXPECT_EQ(got, expected) << k.what;
        EXPECT_FALSE(bag.Exists(k.name)) << k.what;
    }
    EXPECT_EQ(Names(bag), (std::vector<std::u16string>{u"A", u"Q"}));
}

// Taking a dword out while reading leaves what reading and then TakeDword
// leave: the same answer, the same entries in order, the same MaxItemSize
// (the taken entry's size still in it) and the same lookups after.
TEST(NameBag, DeserializeTakingIsDeserializeThenTakeDword) {
    struct Entry {
        std::u16string name;
        std::int8_t type;
        // For a dword, qword or byte this is the value itself; for a string or binary entry it is
        // the number of bytes to write.
        std::uint32_t value;
    };
    // One entry of each kind around the status; `many` makes a bag past the
    // size that the small lookups serve.
    const auto entries = [](std::vector<Entry> around, std::size_t many) {
        // The fillers go after the given entries and are named na, nb and so on, so none of them
        // matches the status name.
        for (std::size_t i = 0; i < many; ++i) around.push_back({u"n" + std::u16string(1, u'a' + i), kTypeDword, 1});
        return around;
    };
    const Entry status{u"$ReturnCode", kTypeDword, 0x1234};
    const Entry longText{u"long", kTypeString, 40};
    struct Case {
        const char* what;
        std::vector<Entry> entries;
    } cases[] = {
        {"first", entries({status, {u"a", kTypeBinary, 3}, {u"b", kTypeByte, 9}}, 0)},
        {"last, the largest entry", entries({{u"a", kTypeDword, 1}, status}, 0)},
        {"between", entries({longText, status, {u"z", kTypeString, 0}}, 0)},
        {"absent", entries({{u"a", kTypeDword, 1}, {u"$Other", kTypeDword, 2}}, 0)},
        {"not a dword", entries({{u"$ReturnCode", kTypeQword, 5}, {u"a", kTypeDword, 1}}, 0)},
        {"twice, the first one taken", entries({status, {u"a", kTypeDword, 1}, {u"$ReturnCode", kTypeDword, 7}}, 0)},
        {"twice, the first no dword", entries({{u"$ReturnCode", kTypeString, 2}, status}, 0)},
        {"alone", {status}},
        {"among many", entries({longText, status}, 20)},
        {"the 17th of 17", entries({}, 16)},
        {"no entries", {}},
    };
    // The helper appends its fillers at the end, so the status has to be added here to come after
    // all 16. The index stands for the row "the 17th of 17" and has to follow it if rows are
    // inserted above.
    cases[9].entries.push_back(status);
    for (const Case& c : cases) {
        Bytes payload;
        for (const Entry& e : c.entries) {
            PutName(payload, e.name);
            // Every entry arrives marked as modified, so the snapshots also show whether both ways
            // of reading keep the mark.
            payload.push_back(static_cast<unsigned char>(e.type) | kTypeByteModified);
            if (e.type == kTypeDword) Put32(payload, e.value);
            if (e.type == kTypeQword) Put64(payload, e.value);
            if (e.type == kTypeByte) payload.push_back(static_cast<unsigned char>(e.value));
            // A string or binary value is written as a 16-bit byte count followed by its bytes;
            // the scalars above have no count.
            if (IsBlobType(e.type)) {
                Put16(payload, static_cast<std::uint16_t>(e.value));
                payload.insert(payload.end(), e.value, 0x5A);
            }
        }
        Bytes wire = Header(static_cast<std::uint32_t>(c.entries.size()), 0, static_cast<std::uint32_t>(payload.size()));
        wire.insert(wire.end(), payload.begin(), payload.end());
        const auto size = static_cast<std::uint32_t>(wire.size());

        NameBag read, taking;
        ASSERT_EQ(read.Deserialize(wire.data(), size), kOk) << c.what;
        TestName name(u"$ReturnCode");
        std::uint32_t expected = 77;
        const ResultCode took = read.TakeDword(name, &expected);
        NameBag::DwordToTake take{*name.get()};
        // The call reports on reading the bag as a whole and succeeds even if the dword is absent
        // or has another type. What became of the dword is in take.result, with the same codes as
        // TakeDword.
        ASSERT_EQ(taking.DeserializeTaking(wire.data(), size, take), kOk) << c.what;
        EXPECT_EQ(take.result, took) << c.what;
        if (took == kOk) {
            EXPECT_EQ(take.value, expected) << c.what;
        }
        EXPECT_EQ(taking.Count(), read.Count()) << c.what;
        EXPECT_EQ(taking.MaxItemSize(), read.MaxItemSize()) << c.what;
        EXPECT_EQ(Snapshot(taking), Snapshot(read)) << c.what;
        // With a name that occurs twice, the lookup after the take has to reach the second entry:
        // in the row where the first is taken, both bags then answer 7.
        for (const Entry& e : c.entries) {
            TestName n(e.name);
            std::uint32_t a = 0, b = 0;
            EXPECT_EQ(taking.GetDword(n, &a), read.GetDword(n, &b)) << c.what;
            EXPECT_EQ(a, b) << c.what;
        }
        // Both go on as the same bag.
        TestName added(u"added");
        // Adding an entry afterwards shows that the taken one left nothing behind that would upset
        // a later Set.
        ASSERT_EQ(taking.SetDword(added, 3), kOk);
        ASSERT_EQ(read.SetDword(added, 3), kOk);
        EXPECT_EQ(Snapshot(taking), Snapshot(read)) << c.what;
    }
}

TEST(NameBag, ModifiedFlags) {
    NameBag bag;
    TestName a(u"A"), b(u"B"), missing(u"Z");
    ASSERT_EQ(bag.SetDword(a, 1), kOk);
    ASSERT_EQ(bag.SetDword(b, 2), kOk);
    EXPECT_TRUE(bag.IsModified(a));
    bag.ClearModified();
    EXPECT_FALSE(bag.IsModified(a));
    EXPECT_FALSE(bag.IsModified(b));
    ASSERT_EQ(bag.SetDword(b, 2), kOk);  // even the same value
    EXPECT_FALSE(bag.IsModified(a));
    EXPECT_TRUE(bag.IsModified(b));
    EXPECT_FALSE(bag.IsModified(missing));
}

TEST(NameBag, MaxNameLength) {
    NameBag bag;
    EXPECT_EQ(bag.MaxNameLength(), 0u);
    TestName shortName(u"ab"), longName(u"abcdefghijkl"), empty(u"");
    ASSERT_EQ(bag.SetDword(shortName, 1), kOk);
    ASSERT_EQ(bag.SetDword(longName, 1), kOk);
    // An empty name added last must not lower the result, which is the longest length in bytes: 12
    // units make 24.
    ASSERT_EQ(bag.SetDword(empty, 1), kOk);
    EXPECT_EQ(bag.MaxNameLength(), 24u);
}

// --- enumeration -------------------------------------------------------------------

TEST(NameBag, EnumerationEndsAndReportsMissingNames) {
    NameBag bag;
    char16 units[12];
    CountedString out{0, sizeof units, units};
    EXPECT_EQ(bag.FirstName(&out), kNoMoreItems);
    TestName first(u"First"), last(u"Last"), missing(u"Gone");
    ASSERT_EQ(bag.SetDword(first, 1), kOk);
    ASSERT_EQ(bag.SetDword(last, 2), kOk);
    EXPECT_EQ(Names(bag), (std::vector<std::u16string>{u"First", u"Last"}));
    // The end of the list and an unknown starting name give different answers, so a caller can
    // tell a finished walk from a broken one.
    EXPECT_EQ(bag.NextName(last, &out), kNoMoreItems);
    EXPECT_EQ(bag.NextName(missing, &out), kNotFound);
    ASSERT_EQ(bag.Remove(first), kOk);
    // The position in a walk is the name itself. Once its entry is removed the walk cannot go on
    // from it, so the next name has to be fetched before the Remove.
    EXPECT_EQ(bag.NextName(first, &out), kNotFound);
}

TEST(NameBag, NameCopiesFollowTheCallersCapacity) {
    // The name takes 6 bytes. A capacity of 4 is too small and leaves Length at its old 0x33; 6
    // fits exactly, without a terminator; 8 has room for the two zero bytes too, which Length does
    // not count.
    struct Case {
        std::uint16_t capacity;
        ResultCode expected;
        std::uint16_t length;
        bool terminated;
    } cases[] = {{4, kMoreData, 0x33, false}, {6, kOk, 6, false}, {8, kOk, 6, true}};
    NameBag bag;
    TestName name(u"abc"), before(u"x");
    ASSERT_EQ(bag.SetDword(before, 0), kOk);
    ASSERT_EQ(bag.SetDword(name, 0), kOk);
    for (const Case& c : cases) {
        // FirstName and NextName have to follow the same rules. The first is asked of a bag
        // holding only this name, the second of one where it comes after x.
        for (bool first : {true, false}) {
            NameBag* target = &bag;
            NameBag single;
            if (first) {
                ASSERT_EQ(single.SetDword(name, 0), kOk);
                target = &single;
            }
            unsigned char storage[10];
            std::memset(storage, 0xEE, sizeof storage);
            CountedString out{0x33, c.capacity, reinterpret_cast<char16*>(storage)};
            const ResultCode r = first ? target->FirstName(&out) : target->NextName(before, &out);
            EXPECT_EQ(r, c.expected) << c.capacity;
            EXPECT_EQ(out.Length, c.length);
            EXPECT_EQ(out.MaximumLength, c.capacity);
            if (c.expected == kOk) EXPECT_EQ(std::memcmp(storage, name.units(), 6), 0);
            else EXPECT_EQ(storage[0], 0xEE);
            // Bytes 6 and 7 are where the terminator goes. They keep their 0xEE fill when there is
            // no room for it, and byte 8 lies beyond the largest capacity, so it may never change.
            EXPECT_EQ(storage[6] == 0 && storage[7] == 0, c.terminated);
            EXPECT_EQ(storage[8], 0xEE);
        }
    }
}

// --- string texts ----------------------------------------------------------------

std::u16string_view View(const Text& text) {
    // The view borrows the text's buffer and holds only until the text is changed or destroyed.
    return {reinterpret_cast<const char16_t*>(text.c_str()), text.size()};
}

TEST(NameBag, StringTextDropsAnOddLastByte) {
    NameBag bag;
    TestName odd(u"Odd"), empty(u"Empty"), number(u"Number"), missing(u"Missing");
    // Five bytes are two whole units, h and e, and half of the third, which the text leaves out.
    ASSERT_EQ(bag.SetString(odd, kUnits, 5), kOk);
    ASSERT_EQ(bag.SetString(empty, nullptr, 0), kOk);
    ASSERT_EQ(bag.SetDword(number, 1), kOk);
    Text text;
    ASSERT_EQ(bag.GetStringText(odd, text), kOk);
    EXPECT_EQ(View(text), u"he");
    EXPECT_EQ(text.c_str()[2], 0);
    EXPECT_EQ(bag.GetStringText(number, text), kTypeMismatch);
    EXPECT_EQ(bag.GetStringText(missing, text), kNotFound);
    EXPECT_EQ(View(text), u"he");  // failures leave the text
    // An empty string is a successful read and replaces the old text, unlike the failures above.
    ASSERT_EQ(bag.GetStringText(empty, text), kOk);
    EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace attrclient
