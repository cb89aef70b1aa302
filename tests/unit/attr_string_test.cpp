// The string object: its copy of the text, the operations that change nothing,
// and its single identifier.
#include "clientdll/client/attr_string.h"
#include "clientdll/component/live_objects.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

namespace attrclient {
namespace {

// The local Text is destroyed on return, so the object has to keep the characters alive by itself.
// The length is passed explicitly, which also covers the empty text.
IAttrString* Make(std::u16string_view units) {
    Text text;
    EXPECT_EQ(text.Assign(reinterpret_cast<const platform::char16*>(units.data()), units.size()), kOk);
    return CreateAttrString(text);
}

TEST(AttrString, HoldsACopyWithATerminator) {
    for (std::u16string_view units : {std::u16string_view(u""), std::u16string_view(u"abc")}) {
        const int before = LiveObjectCount().load();
        IAttrString* s = Make(units);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(LiveObjectCount().load(), before + 1);
        EXPECT_EQ(s->GetLength(), static_cast<int64_t>(units.size()));
        const attr_char16* buffer = s->GetBuffer();
        for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(static_cast<char16_t>(buffer[i]), units[i]);
        // The terminator lies just past the reported length: "abc" has length 3, counted in units
        // and not bytes, and a zero at index 3.
        EXPECT_EQ(buffer[units.size()], 0);
        EXPECT_EQ(s->GetCharSize(), 2);
        EXPECT_EQ(s->GetReserved(), 0);
        int dummy = 0;
        EXPECT_FALSE(s->Unsupported1(&dummy));
        EXPECT_FALSE(s->Unsupported2(nullptr));
        EXPECT_FALSE(s->Unsupported3(&dummy));
        EXPECT_FALSE(s->Unsupported4(nullptr));
        // Measured again to show that the four unsupported calls, given null and non-null
        // arguments, left the text alone.
        EXPECT_EQ(s->GetLength(), static_cast<int64_t>(units.size()));
        EXPECT_EQ(s->Release(), 0);
        EXPECT_EQ(LiveObjectCount().load(), before);
    }
}

TEST(AttrString, EmptyLetsGoOfTheText) {
    IAttrString* s = Make(u"hello");
    s->Empty();
    EXPECT_EQ(s->GetLength(), 0);
    // An emptied object still returns a readable buffer holding just the terminator, and emptying
    // it a second time is harmless.
    EXPECT_EQ(s->GetBuffer()[0], 0);
    s->Empty();
    EXPECT_EQ(s->GetLength(), 0);
    s->Release();
}

TEST(AttrString, AnswersOnlyItsOwnIdentifier) {
    IAttrString* s = Make(u"x");
    for (const ObjectIdentifier* id : {&IdAttrImpl, &IdAttrValueSet, &IdAttrClient}) {
        // Starts as a non-null value, so the check below proves that a refused query clears the
        // output.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(s->QueryInterface(id, &out), kNoInterface);
        EXPECT_EQ(out, nullptr);
    }
    for (const ObjectIdentifier* id : {&IdComponent, &IdAttrString}) {
        void* out = nullptr;
        EXPECT_EQ(s->QueryInterface(id, &out), kComponentOk);
        EXPECT_EQ(out, s);
        // A successful query adds a reference, which is given back here; the Release after the
        // loop drops the original one.
        s->Release();
    }
    s->Release();
}

TEST(AttrString, OutOfMemoryLeavesNoObject) {
    Text text;
    ASSERT_EQ(text.Assign(ATTR_TEXT("abcdef")), kOk);
    const int before = LiveObjectCount().load();
    const auto points = testing::WalkAllocationFailures([&](testing::FaultAllocator& allocator) {
        IAttrString* s = CreateAttrString(text);
        if (allocator.failures() > 0) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(LiveObjectCount().load(), before);
        } else {
            ASSERT_NE(s, nullptr);
            s->Release();
        }
    });
    // The text is built before the walk, so both points belong to CreateAttrString, and a failure
    // at either one returns null.
    EXPECT_EQ(points, 2u);
}

}  // namespace
}  // namespace attrclient
