#include "runtime/text.h"
#include "support/bag_test_helpers.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <string_view>

namespace attrclient {
namespace {

using testing::FaultAllocator;
using testing::Units;

// Borrows the text's storage, so use the view before the text is assigned again, moved from or
// destroyed.
std::u16string_view View(const Text& text) {
    return {reinterpret_cast<const char16_t*>(text.c_str()), text.size()};
}

bool Terminated(const Text& text) { return text.c_str()[text.size()] == 0; }

TEST(Text, EmptyTextIsATerminatedEmptyString) {
    Text text;
    EXPECT_TRUE(text.empty());
    ASSERT_NE(text.c_str(), nullptr);
    EXPECT_EQ(text.c_str()[0], 0);
    EXPECT_EQ(text.Assign(nullptr), kOk);
    EXPECT_TRUE(text.empty());
    // Null alone means an empty text; null with a count of 3 promises units that cannot be read.
    EXPECT_EQ(text.Assign(nullptr, 3), kInvalidArg);
}

TEST(Text, AssignGrowsShrinksAndStaysTerminated) {
    Text text;
    const auto longer = Units(u"a much longer client name");
    const auto shorter = Units(u"abc");
    ASSERT_EQ(text.Assign(shorter.data()), kOk);
    EXPECT_EQ(View(text), u"abc");
    ASSERT_EQ(text.Assign(longer.data()), kOk);
    EXPECT_EQ(View(text), u"a much longer client name");
    EXPECT_TRUE(Terminated(text));
    ASSERT_EQ(text.Assign(shorter.data(), 2), kOk);
    EXPECT_EQ(View(text), u"ab");
    EXPECT_TRUE(Terminated(text));
    ASSERT_EQ(text.Assign(shorter.data(), 0), kOk);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(Terminated(text));
}

TEST(Text, AssignFromItselfOrPartOfItself) {
    Text text;
    const auto source = Units(u"abcdef");
    ASSERT_EQ(text.Assign(source.data()), kOk);
    ASSERT_EQ(text.Assign(text), kOk);
    EXPECT_EQ(View(text), u"abcdef");
    // The source lies inside the destination: units 2 to 4 move to 0 to 2. Writing the closing
    // zero at index 3 before the copy would overwrite the `d` still to be read.
    ASSERT_EQ(text.Assign(text.data() + 2, 3), kOk);
    EXPECT_EQ(View(text), u"cde");
    EXPECT_TRUE(Terminated(text));
}

TEST(Text, MovesHandOverTheUnits) {
    Text text;
    const auto source = Units(u"moved");
    ASSERT_EQ(text.Assign(source.data()), kOk);
    const char16* units = text.c_str();
    Text other(std::move(text));
    // The same address shows that the storage changed owner rather than being copied.
    EXPECT_EQ(other.c_str(), units);
    EXPECT_TRUE(text.empty());
    Text third;
    third = std::move(other);
    EXPECT_EQ(View(third), u"moved");
    EXPECT_TRUE(other.empty());
}

TEST(Text, FailedGrowthLeavesTheTextAsItWas) {
    Text text;
    const auto before = Units(u"old");
    const auto after = Units(u"a longer text");
    ASSERT_EQ(text.Assign(before.data()), kOk);
    const auto points = testing::WalkAllocationFailures([&](FaultAllocator& allocator) {
        Text local;
        ASSERT_EQ(local.Assign(after.data(), 0), kOk);  // no storage for an empty text
        const ResultCode r = local.Assign(after.data());
        if (allocator.failures() > 0) {
            EXPECT_EQ(r, kOutOfMemory);
            EXPECT_TRUE(local.empty());
        } else {
            EXPECT_EQ(r, kOk);
            EXPECT_EQ(View(local), u"a longer text");
        }
    });
    EXPECT_EQ(points, 1u);

    // Here there is an old value to lose: growing from 3 to 13 units must obtain the new storage
    // before giving up the old.
    FaultAllocator allocator;
    allocator.FailAt(1);
    EXPECT_EQ(text.Assign(after.data()), kOutOfMemory);
    EXPECT_EQ(View(text), u"old");
    EXPECT_TRUE(Terminated(text));
}

}  // namespace
}  // namespace attrclient
