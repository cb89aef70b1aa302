// A list from the wire that names an entry twice is the driver's fault, and
// the catalog refuses it: whether the bag repeats a name must be answered the
// same with memory for an index and without, small bag or large.
#include "clientdll/bag/name_bag.h"
#include "support/bag_test_helpers.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::FaultAllocator;

// Dwords named "r0", "r1" ... and then again the names of `again`.
Bytes ListWithRepeats(std::uint32_t distinct, const std::vector<std::uint32_t>& again) {
    Bytes body;
    std::uint32_t count = 0;
    auto put = [&](std::uint32_t n) {
        testing::PutName(body, u"r" + std::u16string(1, static_cast<char16_t>(u'A' + n % 26)) +
                                   std::u16string(1, static_cast<char16_t>(u'a' + n / 26)));
        body.push_back(0x00);  // a dword
        testing::Put32(body, n);
        ++count;
    };
    for (std::uint32_t n = 0; n < distinct; ++n) put(n);
    for (std::uint32_t n : again) put(n);
    Bytes bytes = testing::Header(count, 4, static_cast<std::uint32_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

TEST(BagRepeatedNames, FoundWithOrWithoutMemoryForAnIndex) {
    const struct {
        const char* what;
        std::uint32_t distinct;
        std::vector<std::uint32_t> again;
    } cases[] = {
        {"small, none", 6, {}},          {"small, the first again", 6, {0}},
        {"large, none", 40, {}},         {"large, the first again", 40, {0}},
        {"large, the last again", 40, {39}}, {"large, two again", 40, {7, 20}},
    };
    for (const auto& c : cases) {
        const Bytes bytes = ListWithRepeats(c.distinct, c.again);
        const bool repeats = !c.again.empty();
        for (const bool memory : {true, false}) {
            NameBag bag;
            ASSERT_EQ(bag.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())), kOk) << c.what;
            FaultAllocator allocator;
            if (!memory) allocator.FailAt(1, FaultAllocator::Mode::FromThenOn);
            EXPECT_EQ(bag.RepeatsAName(), repeats) << c.what << (memory ? "" : ", no memory");
            // Asked again, once an index may be there, the same answer.
            EXPECT_EQ(bag.RepeatsAName(), repeats) << c.what << (memory ? "" : ", no memory");
        }
    }
}

}  // namespace
}  // namespace attrclient
