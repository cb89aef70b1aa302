// The entry writer's three modes against the bag's own bytes: for every kind
// of value and name length, the exact, padded and in-place writers lay out
// the entry the bag serialises, and the bag reads back what they wrote.
#include "wire/entry_writer.h"
#include "bag/name_bag.h"
#include "support/bag_test_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::TestName;

struct Case {
    const char* what;
    std::int8_t type;
    std::uint32_t size;  // bytes of the value
};

// Every type the bag holds, and blobs empty, short and long enough for the
// copy's memcpy branch.
constexpr Case kCases[] = {
    {"dword", kTypeDword, 4}, {"qword", kTypeQword, 8},          {"byte", kTypeByte, 1},
    {"empty string", kTypeString, 0}, {"string", kTypeString, 18}, {"binary", kTypeBinary, 3},
    {"long binary", kTypeBinary, 300},
};

// Name lengths in units: none, the word boundaries of the name field's moves, the most.
constexpr std::uint32_t kNameUnits[] = {0, 1, 3, 4, 7, 8, 11, 12};

Bytes ValueOf(const Case& c) {
    Bytes value(c.size);
    for (std::uint32_t i = 0; i < c.size; ++i) value[i] = static_cast<unsigned char>(0xA0 + i * 7);
    return value;
}

std::u16string NameOf(std::uint32_t units) {
    std::u16string name;
    for (std::uint32_t i = 0; i < units; ++i) name.push_back(static_cast<char16_t>(u'a' + i));
    return name;
}

// The entry the bag writes for one value, without the header; the bag marks
// what it is given as modified.
Bytes BagEntry(const std::u16string& name, const Case& c, const Bytes& value) {
    NameBag bag;
    TestName key(name);
    ResultCode set = kOk;
    switch (c.type) {
        case kTypeDword: set = bag.SetDword(key, ByteReader::Load<std::uint32_t>(value.data())); break;
        case kTypeQword: set = bag.SetQword(key, ByteReader::Load<std::uint64_t>(value.data())); break;
        case kTypeByte: set = bag.SetByte(key, value[0]); break;
        case kTypeString:
            set = bag.SetString(key, reinterpret_cast<const char16*>(value.data()), c.size);
            break;
        default: set = bag.SetBinary(key, value.data(), c.size); break;
    }
    EXPECT_EQ(set, kOk);
    Bytes out(bag.SerializedSize());
    EXPECT_EQ(bag.Serialize(out.data(), static_cast<std::uint32_t>(out.size())), kOk);
    return Bytes(out.begin() + kBagHeaderBytes, out.end());
}

TEST(EntryWriter, EveryModeWritesTheBagsBytes) {
    for (const Case& c : kCases) {
        for (const std::uint32_t units : kNameUnits) {
            SCOPED_TRACE(::testing::Message() << c.what << ", name of " << units << " units");
            const std::u16string name = NameOf(units);
            const auto nameBytes = static_cast<std::uint16_t>(units * 2);
            const Bytes value = ValueOf(c);
            const Bytes expected = BagEntry(name, c, value);
            const std::uint32_t entryBytes = WireEntryBytes(nameBytes, c.type, c.size);
            ASSERT_EQ(expected.size(), entryBytes);

            // Exact: exactly the entry's bytes, nothing after them.
            Bytes exact(entryBytes + 8, 0xCC);
            EXPECT_EQ(WriteWireEntry(exact.data(), name.data(), nameBytes, c.type, true, value.data(), c.size),
                      exact.data() + entryBytes);
            EXPECT_EQ(Bytes(exact.begin(), exact.begin() + entryBytes), expected);
            EXPECT_EQ(Bytes(exact.begin() + entryBytes, exact.end()), Bytes(8, 0xCC));

            // Padded: from a name field laid out as the bag keeps it, and a
            // scalar in the low bytes of a word.
            unsigned char field[2 + kShortNameBytes] = {};
            std::memcpy(field, &nameBytes, 2);
            std::memcpy(field + 2, name.data(), nameBytes);
            std::uint64_t scalar = 0;
            if (!IsBlobType(c.type)) std::memcpy(&scalar, value.data(), c.size);
            Bytes padded(entryBytes + kPaddedEntryRoom, 0xCC);
            EXPECT_EQ(WriteWireEntryPadded(padded.data(), field, c.type, true, value.data(),
                                           static_cast<std::uint16_t>(c.size), scalar),
                      padded.data() + entryBytes);
            EXPECT_EQ(Bytes(padded.begin(), padded.begin() + entryBytes), expected);

            // In place: the value read as a store keeps it, type byte first.
            Bytes inPlace(entryBytes + 8, 0xCC);
            unsigned char* room = inPlace.data() + InPlaceValueOffset(nameBytes);
            room[0] = static_cast<unsigned char>(c.type);
            if (c.size != 0) std::memcpy(room + 1, value.data(), c.size);
            EXPECT_EQ(CompleteEntryInPlace(inPlace.data(), name.data(), nameBytes, c.type, true, c.size),
                      inPlace.data() + entryBytes);
            EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + entryBytes), expected);

            // Without the modified flag, only bit 7 of the type byte differs.
            Bytes clear = expected;
            clear[2 + nameBytes] &= static_cast<unsigned char>(~kTypeByteModified);
            EXPECT_EQ(WriteWireEntry(exact.data(), name.data(), nameBytes, c.type, false, value.data(), c.size),
                      exact.data() + entryBytes);
            EXPECT_EQ(Bytes(exact.begin(), exact.begin() + entryBytes), clear);
        }
    }
}

// A valueless type (codes 5 to 127) has a name and a type byte only; the bag
// takes it from the wire and gives it back unchanged.
TEST(EntryWriter, AValuelessTypeIsANameAndATypeByte) {
    for (const std::int8_t type : {std::int8_t{5}, std::int8_t{127}}) {
        const std::u16string name = NameOf(5);
        const std::uint32_t entryBytes = WireEntryBytes(10, type, 0);
        Bytes bag(kBagHeaderBytes + entryBytes);
        // A bag read raises its MaxItemSize to each entry's size.
        WriteBagHeader(bag.data(), 1, entryBytes, entryBytes);
        unsigned char* end = WriteWireEntry(bag.data() + kBagHeaderBytes, name.data(), 10, type, true, nullptr, 0);
        ASSERT_EQ(end, bag.data() + bag.size());
        EXPECT_EQ(bag.back(), static_cast<unsigned char>(type) | kTypeByteModified);

        unsigned char field[2 + kShortNameBytes] = {10, 0};
        std::memcpy(field + 2, name.data(), 10);
        Bytes padded(bag.size() + kPaddedEntryRoom);
        EXPECT_EQ(WriteWireEntryPadded(padded.data(), field, type, true, nullptr, 0, 0), padded.data() + entryBytes);
        EXPECT_EQ(Bytes(padded.begin(), padded.begin() + entryBytes), Bytes(bag.begin() + kBagHeaderBytes, bag.end()));

        NameBag read;
        ASSERT_EQ(read.Deserialize(bag.data(), static_cast<std::uint32_t>(bag.size())), kOk);
        Bytes again(read.SerializedSize());
        ASSERT_EQ(read.Serialize(again.data(), static_cast<std::uint32_t>(again.size())), kOk);
        EXPECT_EQ(again, bag);
    }
}

}  // namespace
}  // namespace attrclient
