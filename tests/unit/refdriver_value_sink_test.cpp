// The value sink a store hands values to: what a reply can carry goes into
// it directly, the rest to the receiver, and a room's value is taken only
// after the room was given.
#include "refdriver/reply_writer.h"
#include "refdriver/value_sink_calls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace attrclient::refdriver {
namespace {

struct Received {
    std::u16string name;
    std::int8_t type;
    std::uint32_t size;
};

class RecordingReceiver final : public ValueReceiver {
public:
    StoreStatus Take(Units name, std::int8_t type, const void*, std::uint32_t size) override {
        taken.push_back({std::u16string(reinterpret_cast<const char16_t*>(name.data), name.count), type, size});
        return StoreStatus::Ok;
    }
    unsigned char* ReadRoom(Units, std::uint32_t capacity) override {
        room.assign(capacity, 0);
        return room.data();
    }
    StoreStatus TakeRead(Units name, std::int8_t type, std::uint32_t size) override {
        return Take(name, type, room.data() + 1, size);
    }
    std::vector<Received> taken;
    std::vector<unsigned char> room;
};

Units UnitsOf(const std::u16string& text) {
    return {reinterpret_cast<const char16*>(text.data()), static_cast<std::uint32_t>(text.size())};
}

TEST(ValueSink, AReplyTakesWhatItCanCarryAndTheReceiverTheRest) {
    const unsigned char bytes[256] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char16_t* name;
        std::int8_t type;
        std::uint32_t size;
        bool hasBytes;
        bool inReply;
    } const cases[] = {
        {u"value", kTypeDword, 4, true, true},   {u"value", kTypeString, 0, false, true},
        {u"$Reserved", kTypeDword, 4, true, false}, {u"", kTypeDword, 4, true, false},
        {u"thirteenunits", kTypeByte, 1, true, false}, {u"value", kTypeDword, 3, true, false},
        {u"value", 9, 0, false, false},          {u"value", kTypeBinary, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int{c.type} << ", size " << c.size);
        std::vector<unsigned char> output(256);
        ReplyWriter reply(output.data(), static_cast<std::uint32_t>(output.size()));
        RecordingReceiver receiver;
        ValueSink sink(reply, receiver);
        EXPECT_EQ(sink.Take(UnitsOf(c.name), c.type, c.hasBytes ? bytes : nullptr, c.size), StoreStatus::Ok);
        EXPECT_EQ(reply.count(), c.inReply ? 1u : 0u);
        EXPECT_EQ(receiver.taken.size(), c.inReply ? 0u : 1u);
    }
}

TEST(ValueSink, ARoomIsTheReplysWhenThereIsOneElseTheReceivers) {
    const std::u16string name = u"value";
    std::vector<unsigned char> output(256);
    ReplyWriter reply(output.data(), static_cast<std::uint32_t>(output.size()));
    RecordingReceiver receiver;
    ValueSink toReply(reply, receiver);
    unsigned char* room = toReply.ReadRoom(UnitsOf(name), 16);
    ASSERT_NE(room, nullptr);
    room[0] = static_cast<unsigned char>(kTypeDword);
    EXPECT_EQ(toReply.TakeRead(UnitsOf(name), kTypeDword, 4), StoreStatus::Ok);
    EXPECT_EQ(reply.count(), 1u);
    // A reserved name gets no room in a reply.
    EXPECT_EQ(toReply.ReadRoom(UnitsOf(u"$TxnId"), 16), nullptr);

    ValueSink toReceiver(receiver);
    const unsigned char* given = toReceiver.ReadRoom(UnitsOf(name), 16);
    ASSERT_EQ(given, receiver.room.data());
    EXPECT_EQ(toReceiver.TakeRead(UnitsOf(name), kTypeQword, 8), StoreStatus::Ok);
    ASSERT_EQ(receiver.taken.size(), 1u);
    EXPECT_EQ(receiver.taken[0].type, kTypeQword);
    EXPECT_TRUE(receiver.taken[0].name == name);
}

#if !defined(NDEBUG) && !defined(_WIN32)
// Debug builds stop at a store that breaks the sink's preconditions.
TEST(ValueSinkDeathTest, ARoomsValueWithoutTheRoomStops) {
    const std::u16string name = u"value", other = u"other";
    RecordingReceiver receiver;
    EXPECT_DEATH(
        {
            ValueSink sink(receiver);
            sink.TakeRead(UnitsOf(name), kTypeDword, 4);
        },
        "debug check failed");
    EXPECT_DEATH(
        {
            ValueSink sink(receiver);
            sink.ReadRoom(UnitsOf(name), 16);
            sink.TakeRead(UnitsOf(other), kTypeDword, 4);
        },
        "debug check failed");
    EXPECT_DEATH(
        {
            ValueSink sink(receiver);
            sink.ReadRoom(UnitsOf(name), 4);
            sink.TakeRead(UnitsOf(name), kTypeDword, 4);  // five bytes in a room of four
        },
        "debug check failed");
    EXPECT_DEATH(
        {
            ValueSink sink(receiver);
            sink.Unreadable(UnitsOf(name), StoreStatus::NoMemory);
        },
        "debug check failed");
}
#endif

}  // namespace
}  // namespace attrclient::refdriver
