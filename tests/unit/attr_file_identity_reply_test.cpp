// A driver's reply that names the identity keys itself, of the right types or
// of others, read while memory runs out at each allocation in turn: the query
// fails with out of memory and hands out nothing, or succeeds with the file's
// own identity in place of what the driver sent; nothing is left allocated.
#include "attr_file_test_fixture.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace attrclient::testing {
namespace {

class FileIdentityReply : public FileFixture {};

TEST_F(FileIdentityReply, IdentityKeysFromTheDriverAreReplacedOrTheQueryRunsOutOfMemory) {
    const struct {
        const char* what;
        std::vector<WireEntry> reply;
    } cases[] = {
        {"each identity key of its own type",
         {WireDword(u"$ReturnCode", 0), WireQword(u"Size", 42), WireString(u"$ClientName", u"someone else"),
          WireDword(u"$FileHandle", 0x1111), WireDword(u"$TxnId", 0x2222)}},
        {"identity keys of other types",
         {WireDword(u"$ReturnCode", 0), WireDword(u"$ClientName", 5), WireString(u"$FileHandle", u"h"),
          WireBinary(u"$TxnId", {1, 2, 3, 4, 5, 6, 7, 8}), WireQword(u"Size", 42)}},
        {"one identity key among many values",
         [] {
             std::vector<WireEntry> many = {WireDword(u"$ReturnCode", 0), WireQword(u"Size", 42)};
             for (char16_t n = 0; n < 30; ++n)
                 many.push_back(WireQword(std::u16string(u"v") + char16_t(u'A' + n), n));
             many.push_back(WireString(u"$TxnId", u"not a number"));
             return many;
         }()},
    };
    const attr_char16* names[] = {ATTR_TEXT("Size")};
    for (const auto& c : cases) {
        FaultAllocator allocator;
        {
            const std::uint32_t fileLow = NextDuplicateLow();
            IAttrFile* file = OpenFile();
            ASSERT_NE(file, nullptr);
            const Bytes reply = WireBag(c.reply);
            std::uint32_t failures = 0;
            for (std::uint64_t failAt = 1;; ++failAt) {
                ASSERT_LT(failAt, 200u) << c.what;
                if (device.pendingAnswers() == 0) device.PushSuccess(reply);
                allocator.FailAt(failAt);
                allocator.ResetCounts();
                IAttrValueSet* values = nullptr;
                const ResultCode r = file->Query(1, names, 0, &values);
                const bool failed = allocator.failures() > 0;
                allocator.FailNone();
                if (!failed) {
                    ASSERT_EQ(r, kOk) << c.what;
                    ASSERT_NE(values, nullptr) << c.what;
                    // The identity is the file's own whatever the reply said:
                    // an update sends exactly it.
                    std::uint64_t size = 0;
                    EXPECT_EQ(values->GetQword(ATTR_TEXT("Size"), &size), kOk) << c.what;
                    EXPECT_EQ(size, 42u) << c.what;
                    device.PushU32(0);
                    EXPECT_EQ(file->Update(values, 0), kOk) << c.what;
                    const Bytes& sent = device.calls().back().input;
                    NameBag update;
                    ASSERT_EQ(update.Deserialize(sent.data(), static_cast<std::uint32_t>(sent.size())), kOk);
                    std::uint32_t txn = 0;
                    EXPECT_EQ(update.GetDword(TestName(u"$TxnId"), &txn), kOk) << c.what;
                    EXPECT_EQ(txn, kTxn) << c.what;
                    std::uint32_t handle = 0;
                    EXPECT_EQ(update.GetDword(TestName(u"$FileHandle"), &handle), kOk) << c.what;
                    EXPECT_EQ(handle, fileLow) << c.what;
                    unsigned char text[64];
                    std::uint32_t textSize = sizeof text;
                    ASSERT_EQ(update.GetString(TestName(u"$ClientName"), text, &textSize), kOk) << c.what;
                    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text), textSize / 2),
                              std::u16string(kClientText))
                        << c.what;
                    values->Release();
                    break;
                }
                ++failures;
                EXPECT_EQ(r, kOutOfMemory) << c.what << ", allocation " << failAt;
                EXPECT_EQ(values, nullptr) << c.what << ", allocation " << failAt;
            }
            EXPECT_GT(failures, 0u) << c.what;
            file->Release();
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u) << c.what;
        EXPECT_EQ(device.pendingAnswers(), 0u) << c.what;
    }
}

}  // namespace
}  // namespace attrclient::testing
