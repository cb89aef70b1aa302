// The reply writer: values a store reads straight into the reply make the
// same bytes as values handed to Add, wherever the room for them lies (the
// caller's output, the overflow, ahead in the overflow while the entries are
// still in the output), and the memory of replies is spared for the next one
// only within its bounds.
#include "refdriver/kept_reply.h"
#include "refdriver/reply_writer.h"
#include "refdriver/statuses.h"
#include "support/bag_test_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace attrclient::refdriver {
namespace {

using attrclient::testing::Bytes;

struct Value {
    std::u16string name;
    std::int8_t type;
    Bytes bytes;
    // 0: handed to Add; else read into a room of this many bytes.
    std::uint32_t room;
};

Value Blob(const char16_t* name, std::size_t size, std::uint32_t room, std::int8_t type = kTypeBinary) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + size);
    return {name, type, bytes, room};
}

Value Scalar(const char16_t* name, std::int8_t type, std::size_t size, std::uint32_t room) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    return {name, type, bytes, room};
}

struct Written {
    std::uint32_t error;
    Bytes reply;  // the output's bytes returned, or the overflow's on ERROR_MORE_DATA
    std::uint32_t named = 0;
};

// `spare`: the bytes the overflow holds at the start, as the memory of an
// earlier reply.
Written Write(const std::vector<Value>& values, std::uint32_t capacity, bool withOverflow, std::size_t spare,
              bool rooms) {
    Bytes output(capacity + 1, 0xEE);
    ChargedBlock overflow;
    if (spare != 0) {
        EXPECT_TRUE(overflow.Resize(spare, 0));
    }
    ReplyWriter writer(capacity != 0 ? output.data() : nullptr, capacity, withOverflow ? &overflow : nullptr);
    for (const Value& v : values) {
        const Units name{reinterpret_cast<const char16*>(v.name.data()), static_cast<std::uint32_t>(v.name.size())};
        unsigned char* room = rooms && v.room != 0 ? writer.ReadRoom(name, v.room) : nullptr;
        if (room == nullptr) {
            writer.Add(name, v.type, v.bytes.data(), static_cast<std::uint32_t>(v.bytes.size()));
            continue;
        }
        // As a store reads an attribute: the type byte, then the value.
        room[0] = static_cast<unsigned char>(v.type);
        if (!v.bytes.empty()) std::memcpy(room + 1, v.bytes.data(), v.bytes.size());
        writer.AddRead(name, v.type, static_cast<std::uint32_t>(v.bytes.size()));
    }
    writer.AddDword(Units{reinterpret_cast<const char16*>(u"$ReturnCode"), 11}, 0);
    Written written;
    std::uint32_t returned = 0;
    written.error = writer.Finish(&returned);
    EXPECT_EQ(output[capacity], 0xEE) << "written past the output";
    if (written.error == kErrorMoreData) {
        std::memcpy(&written.named, output.data(), 4);
        if (withOverflow && overflow) written.reply.assign(overflow.data(), overflow.data() + written.named);
    } else {
        written.reply.assign(output.data(), output.data() + returned);
    }
    // The next writer's block may be this one: what it finds there must not
    // pass for what it failed to write.
    if (overflow) std::memset(overflow.data(), 0xDD, overflow.size());
    return written;
}

TEST(ReplyWriter, ValuesReadIntoTheReplyMakeTheBytesOfValuesAdded) {
    const struct {
        const char* what;
        std::vector<Value> values;
        std::uint32_t capacity;
        bool withOverflow;
        std::size_t spare;
    } cases[] = {
        {"all in the output",
         {Blob(u"b", 100, 200), Scalar(u"d", kTypeDword, 4, 64), Scalar(u"q", kTypeQword, 8, 64),
          Scalar(u"y", kTypeByte, 1, 64), Blob(u"s", 40, 64, kTypeString), Blob(u"e", 0, 64)},
         2048, true, 0},
        {"the first value past the output", {Blob(u"Big", 3000, 8192), Blob(u"small", 10, 8192)}, 2048, true, 0},
        {"the first value past the output, into memory held", {Blob(u"Big", 3000, 8192), Blob(u"small", 10, 8192)},
         2048, true, 16384},
        {"read ahead, yet it fits the output",
         {Blob(u"a", 100, 0), Blob(u"b", 10, 8192), Scalar(u"d", kTypeDword, 4, 8192), Blob(u"c", 50, 0)}, 2048,
         true, 16384},
        {"no memory held for a value that may fit",
         {Blob(u"a", 100, 0), Blob(u"b", 10, 8192), Scalar(u"d", kTypeDword, 4, 8192), Blob(u"c", 50, 0)}, 2048,
         true, 0},
        {"read ahead, and the entries before it move",
         {Blob(u"a", 100, 0), Blob(u"b", 200, 200), Blob(u"Big", 3000, 8192), Scalar(u"q", kTypeQword, 8, 8192),
          Blob(u"c", 50, 0)},
         2048, true, 100},
        {"a full output, then values of every size",
         {Blob(u"fill", 2000, 0), Blob(u"x", 65535, 65536), Blob(u"y", 1, 65536), Blob(u"z", 20000, 65536)}, 2048,
         true, 0},
        {"no output", {Blob(u"a", 10, 64), Scalar(u"d", kTypeDword, 4, 64)}, 0, true, 0},
        {"measured only past the output", {Blob(u"a", 10, 64), Blob(u"Big", 3000, 8192), Blob(u"b", 10, 64)}, 2048,
         false, 0},
        {"measured only, yet it fits", {Blob(u"a", 10, 64), Blob(u"b", 10, 8192)}, 2048, false, 0},
    };
    for (const auto& c : cases) {
        const Written added = Write(c.values, c.capacity, c.withOverflow, c.spare, false);
        const Written read = Write(c.values, c.capacity, c.withOverflow, c.spare, true);
        EXPECT_EQ(read.error, added.error) << c.what;
        EXPECT_EQ(read.named, added.named) << c.what;
        EXPECT_EQ(read.reply, added.reply) << c.what;
        // And the bag reads back what went in.
        if (read.reply.empty()) continue;
        NameBag bag;
        ASSERT_EQ(bag.Deserialize(read.reply.data(), static_cast<std::uint32_t>(read.reply.size())), kOk) << c.what;
        EXPECT_EQ(bag.Count(), c.values.size() + 1) << c.what;
    }
}

TEST(ReplyWriter, NoRoomWhereTheReplyIsOnlyMeasured) {
    unsigned char output[64];
    ReplyWriter writer(output, sizeof output);
    const Units name{reinterpret_cast<const char16*>(u"v"), 1};
    EXPECT_NE(writer.ReadRoom(name, 16), nullptr);
    EXPECT_EQ(writer.ReadRoom(name, 8192), nullptr);
}

TEST(KeptReplyMemory, IsSparedForTheNextReplyWithinItsBounds) {
    KeptReply kept;
    // A reply kept, then dropped: its memory is the next reply's.
    ASSERT_TRUE(kept.memory()->Resize(4096, 0));
    kept.Keep(1, ChargedBlock(), 0, 4000);
    EXPECT_TRUE(kept.Answers(1, nullptr, 0));
    EXPECT_EQ(kept.memory()->size(), 4096u);
    EXPECT_FALSE(kept.Answers(1, nullptr, 0));
    // Replies that fit their output in a row give it back in the end.
    for (std::uint32_t i = 1; i < KeptReply::kIdleReplies; ++i) {
        kept.Settle(false);
        ASSERT_EQ(kept.memory()->size(), 4096u) << i;
    }
    kept.Settle(false);
    EXPECT_FALSE(*kept.memory());
    // One that outgrew its output starts the count again.
    ASSERT_TRUE(kept.memory()->Resize(4096, 0));
    kept.Settle(true);
    for (std::uint32_t i = 1; i < KeptReply::kIdleReplies; ++i) kept.Settle(false);
    EXPECT_TRUE(*kept.memory());
    // More than the bound is never spared, kept reply or not.
    ASSERT_TRUE(kept.memory()->Resize(KeptReply::kMostSparedBytes + 1, 0));
    kept.Settle(true);
    EXPECT_FALSE(*kept.memory());
    ASSERT_TRUE(kept.memory()->Resize(KeptReply::kMostSparedBytes + 1, 0));
    kept.Keep(1, ChargedBlock(), 0, KeptReply::kMostSparedBytes + 1);
    EXPECT_FALSE(*kept.memory());
    // Of such a one its size is kept: the next reply that outgrows its
    // output takes that at once.
    ASSERT_TRUE(kept.memory()->Resize(16384, 0));
    EXPECT_EQ(kept.memory()->size(), KeptReply::kMostSparedBytes + 1);
    // A reply that then turned out small enough to spare plans no more.
    kept.Keep(1, ChargedBlock(), 0, 4000);
    EXPECT_FALSE(*kept.memory());
    ASSERT_TRUE(kept.memory()->Resize(16384, 0));
    EXPECT_EQ(kept.memory()->size(), 16384u);
    // Replies that fit forget a plan too.
    ASSERT_TRUE(kept.memory()->Resize(KeptReply::kMostSparedBytes + 1, 0));
    kept.Settle(true);
    for (std::uint32_t i = 0; i < KeptReply::kIdleReplies; ++i) kept.Settle(false);
    ASSERT_TRUE(kept.memory()->Resize(16384, 0));
    EXPECT_EQ(kept.memory()->size(), 16384u);
}

}  // namespace
}  // namespace attrclient::refdriver
