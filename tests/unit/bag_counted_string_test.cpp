#include "runtime/counted_string.h"
#include "support/bag_test_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace attrclient {
namespace {

using testing::Units;

// units counts characters; length and capacity are in bytes, so 3 units give 6 and, with the
// terminator, 8.
struct MeasureCase {
    std::size_t units;
    std::uint16_t length;
    std::uint16_t capacity;
};

class MeasureTest : public ::testing::TestWithParam<MeasureCase> {};

// With 32767 units the length 0xFFFE would still fit, but adding the terminator would wrap the
// capacity to 0. The length therefore stops at 0xFFFC, which leaves 0xFFFE for the capacity.
TEST_P(MeasureTest, MeasuresAndSaturatesAtTheLargestEvenLength) {
    const MeasureCase c = GetParam();
    std::vector<char16> text(c.units, u'x');
    text.push_back(0);
    const CountedString counted = MakeCountedString(text.data());
    EXPECT_EQ(counted.Length, c.length);
    EXPECT_EQ(counted.MaximumLength, c.capacity);
    EXPECT_EQ(counted.Buffer, text.data());
}

INSTANTIATE_TEST_SUITE_P(Lengths, MeasureTest,
                         ::testing::Values(MeasureCase{0, 0, 2}, MeasureCase{3, 6, 8}, MeasureCase{12, 24, 26},
                                           MeasureCase{32765, 0xFFFA, 0xFFFC}, MeasureCase{32766, 0xFFFC, 0xFFFE},
                                           // Longer than the field can hold: never short, never wrapped.
                                           MeasureCase{32767, 0xFFFC, 0xFFFE}, MeasureCase{32768, 0xFFFC, 0xFFFE},
                                           MeasureCase{100000, 0xFFFC, 0xFFFE}));

TEST(CountedString, NullTextIsEmptyWithoutBuffer) {
    // Null differs from empty text, which keeps its buffer and has a capacity of 2 for the
    // terminator.
    const CountedString counted = MakeCountedString(nullptr);
    EXPECT_EQ(counted.Length, 0);
    EXPECT_EQ(counted.MaximumLength, 0);
    EXPECT_EQ(counted.Buffer, nullptr);
    EXPECT_EQ(TextUnits(nullptr), 0u);
    const auto text = Units(u"abcd");
    EXPECT_EQ(TextUnits(text.data()), 4u);
}

TEST(CountedString, EqualityIsByLengthAndUnitsCaseSensitive) {
    struct Case {
        std::u16string_view a, b;
        bool equal;
    } cases[] = {
        {u"", u"", true},       {u"Name", u"Name", true},  {u"Name", u"name", false},
        {u"Name", u"Nam", false}, {u"Nam", u"Name", false}, {u"ab", u"ba", false},
    };
    // The prefix pair is tried in both orders, so a comparison that stops at the end of either
    // string would fail.
    for (const Case& c : cases) {
        testing::TestName a(c.a), b(c.b);
        EXPECT_EQ(CountedStringsEqual(*a.get(), *b.get()), c.equal) << "case " << &c - cases;
    }
}

struct CopyCase {
    std::uint16_t capacity;
    std::uint16_t copied;
    bool terminated;
};

class CopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyTest, CopiesWhatFitsAndTerminatesOnlyWithRoomForAUnit) {
    const CopyCase c = GetParam();
    testing::TestName source(u"abc");  // 6 bytes
    unsigned char storage[16];
    // The filler makes a stray write visible anywhere in the 16 bytes, including past the stated
    // capacity.
    std::memset(storage, 0xEE, sizeof storage);
    // The starting Length of 0x55 is meaningless and must be overwritten; only the capacity limits
    // the copy.
    CountedString destination{0x55, c.capacity, reinterpret_cast<char16*>(storage)};
    CopyCountedString(destination, *source.get());
    EXPECT_EQ(destination.Length, c.copied);
    unsigned char expected[16];
    std::memset(expected, 0xEE, sizeof expected);
    std::memcpy(expected, source.units(), c.copied);
    // With capacity 8 the text fills bytes 0 to 5, the terminator bytes 6 and 7, and the rest
    // keeps 0xEE.
    if (c.terminated) expected[c.copied] = expected[c.copied + 1] = 0;
    // Nothing beyond the copied text and its terminator is touched.
    EXPECT_EQ(std::memcmp(storage, expected, sizeof storage), 0);
}

INSTANTIATE_TEST_SUITE_P(Capacities, CopyTest,
                         ::testing::Values(CopyCase{4, 4, false},  // cut to the capacity
                                           CopyCase{6, 6, false},  // exact: no terminator
                                           CopyCase{7, 6, false},  // half a unit of room: none either
                                           CopyCase{8, 6, true}, CopyCase{16, 6, true}));

}  // namespace
}  // namespace attrclient
