// The debug-build check: it stops a debug build at a broken precondition,
// naming it, and costs a release build nothing, its condition not evaluated.
#include "platform/debug_check.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugCheck, EvaluatesItsConditionOnlyInDebugBuilds) {
    int evaluated = 0;
    ATTR_DEBUG_CHECK(++evaluated == 1);
#if defined(NDEBUG)
    EXPECT_EQ(evaluated, 0);
#else
    EXPECT_EQ(evaluated, 1);
#endif
}

#if !defined(NDEBUG)
TEST(DebugCheckDeathTest, StopsADebugBuildNamingTheCondition) {
    const int slots = 8;
    EXPECT_DEATH(ATTR_DEBUG_CHECK(slots < 4), "debug check failed: slots < 4");
}
#endif

}  // namespace
