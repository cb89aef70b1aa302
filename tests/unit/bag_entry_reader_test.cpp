// The shared entry reader: the header's checks, entries handed out where they
// lie, and a step that fails leaving the reader where it was.
#include "wire/entry_reader.h"
#include "support/bag_test_helpers.h"

#include <gtest/gtest.h>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::Header;
using testing::Put16;
using testing::Put32;
using testing::PutName;

// A header for `body`, then the body.
Bytes Bag(std::uint32_t count, const Bytes& body) {
    // The payload size always matches the body, so a test that needs a broken header has to alter
    // the bytes afterwards.
    Bytes bytes = Header(count, 0, static_cast<std::uint32_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

TEST(EntryReader, ChecksTheHeader) {
    Bytes wrongMagic = Bag(0, {});
    wrongMagic[3] ^= 1;
    Bytes payloadTooLarge = Bag(0, {1, 2});
    // Byte 12 is the low byte of the payload size: the header now claims 3 bytes where 2 follow.
    payloadTooLarge[12] = 3;
    const struct {
        const char* what;
        Bytes bytes;
        ResultCode expected;
    } cases[] = {
        {"15 bytes", Bytes(15, 0), kInvalidArg},
        {"a wrong magic", wrongMagic, kBadFormat},
        {"a payload size beyond the bytes", payloadTooLarge, kBadFormat},
        {"an empty bag", Bag(0, {}), kOk},
    };
    for (const auto& c : cases) {
        EntryReader reader;
        EXPECT_EQ(reader.Open(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.expected) << c.what;
    }
    EntryReader reader;
    // A null pointer is refused even with a size that would hold the 16-byte header.
    EXPECT_EQ(reader.Open(nullptr, 16), kInvalidArg);
}

TEST(EntryReader, HandsOutEachEntryInPlace) {
    Bytes body;
    PutName(body, u"ab");
    body.push_back(0x80);  // dword, modified
    Put32(body, 0x01020304);
    PutName(body, u"");
    body.push_back(0x02);  // binary
    Put16(body, 3);
    body.insert(body.end(), {7, 8, 9});
    PutName(body, u"v");
    body.push_back(0x85);  // valueless
    const Bytes bytes = Bag(3, body);
    EntryReader reader;
    ASSERT_EQ(reader.Open(bytes.data(), static_cast<std::uint32_t>(bytes.size())), kOk);
    EXPECT_EQ(reader.entryCount(), 3u);
    WireEntry entry;
    ASSERT_EQ(reader.Next(entry), kOk);
    // The name starts after the 16-byte header and its own 2-byte length, and the pointer leads
    // into the caller's bytes, so they must outlive the entry.
    EXPECT_EQ(entry.name, bytes.data() + 18);
    EXPECT_EQ(entry.nameBytes, 4u);
    EXPECT_EQ(entry.type, kTypeDword);
    EXPECT_TRUE(entry.modified);
    EXPECT_EQ(entry.Dword(), 0x01020304u);
    // 2 bytes of name length, 4 of name, 1 of type and 4 of value.
    EXPECT_EQ(entry.wireBytes(), 11u);
    ASSERT_EQ(reader.Next(entry), kOk);
    EXPECT_EQ(entry.nameBytes, 0u);
    EXPECT_EQ(entry.type, kTypeBinary);
    EXPECT_FALSE(entry.modified);
    // value points past the blob's 2-byte length field, so size counts the data alone.
    EXPECT_EQ(Bytes(entry.value, entry.value + entry.size), (Bytes{7, 8, 9}));
    ASSERT_EQ(reader.Next(entry), kOk);
    // The modified bit is stripped from 0x85, leaving type 5, which takes no value bytes and so
    // ends the payload here.
    EXPECT_EQ(entry.type, 5);
    EXPECT_EQ(entry.size, 0u);
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(EntryReader, AFailedStepMovesNothing) {
    // The complete entry is 17 bytes: name length at 0, name at 2, type at 10, value length at 11
    // and text at 13. The cuts below fall inside these fields; keeping 12 bytes, for example,
    // leaves half of the value length.
    Bytes whole;
    PutName(whole, u"name");
    whole.push_back(0x01);  // string
    Put16(whole, 4);
    Put16(whole, u'h');
    Put16(whole, u'i');
    Bytes oddName = {3, 0, 'a', 'b', 'c', 0};
    Bytes longName;
    // 13 units make 26 bytes. The rest of the entry is complete, so the name's length is the only
    // reason to refuse it.
    PutName(longName, u"thirteen unit");
    longName.push_back(0);
    Put32(longName, 1);
    const struct {
        const char* what;
        Bytes body;
    } cases[] = {
        {"an odd name length", oddName},
        {"a name of 26 bytes", longName},
        {"no name length", {1}},
        {"the name cut short", Bytes(whole.begin(), whole.begin() + 5)},
        {"no type byte", Bytes(whole.begin(), whole.begin() + 10)},
        {"the value's length cut short", Bytes(whole.begin(), whole.begin() + 12)},
        {"the value cut short", Bytes(whole.begin(), whole.end() - 1)},
    };
    for (const auto& c : cases) {
        const Bytes bytes = Bag(1, c.body);
        EntryReader reader;
        // Open accepts these bags because their headers are consistent; entries are checked only
        // when Next reaches them.
        ASSERT_EQ(reader.Open(bytes.data(), static_cast<std::uint32_t>(bytes.size())), kOk) << c.what;
        WireEntry entry{};
        EXPECT_EQ(reader.Next(entry), kBadFormat) << c.what;
        // The whole body is still unread, even where the failure came after the name and type had
        // been parsed, so the repeated call fails in the same way.
        EXPECT_EQ(reader.remaining(), c.body.size()) << c.what;
        EXPECT_EQ(reader.Next(entry), kBadFormat) << c.what << ", again";
    }
}

}  // namespace
}  // namespace attrclient
