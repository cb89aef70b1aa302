// The Query request written without a bag: byte for byte what the bag of the
// same entries serialises to, the names checked in order with the same codes.
#include "bag/name_bag.h"
#include "clientdll/client/query_request.h"
#include "clientdll/client/reserved_keys.h"
#include "clientdll/client/value_name.h"
#include "wire/protocol.h"
#include "support/bag_test_helpers.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::Snapshot;

// The request as a bag builds it: identity, flags, count, a byte 1 per name.
Bytes ThroughABag(const Text& client, const QueryRequest& r) {
    using namespace protocol;
    // Byte equality holds the writer to this order of entries too: client name, transaction id,
    // file handle, flags, count, then the names.
    NameBag bag;
    EXPECT_EQ(SetKeyText(bag, kClientName, client), kOk);
    EXPECT_EQ(SetKeyDword(bag, kTxnId, r.txnId), kOk);
    EXPECT_EQ(SetKeyDword(bag, kFileHandle, r.fileHandle), kOk);
    EXPECT_EQ(SetKeyDword(bag, kQueryFlags, r.flags), kOk);
    // The count is taken as given, repeats included: for b, a, b, c, a it is 5, though only three
    // different names follow.
    EXPECT_EQ(SetKeyDword(bag, kNumAttrs, r.count), kOk);
    for (std::uint32_t i = 0; i < r.count; ++i) {
        CountedString key;
        EXPECT_EQ(CheckValueName(r.names[i], &key), kOk);
        // Setting a name a second time must leave one entry where the first stood, which is the
        // behaviour the cases with repeats hold the bagless writer to.
        EXPECT_EQ(bag.SetByte(&key, 1), kOk);
    }
    return Snapshot(bag);
}

struct Written {
    ResultCode result;
    Bytes bytes;
};

Written Write(const QueryRequest& r) {
    // The buffer dies with this call, so the bytes are copied out of it. After a failure neither
    // size nor buffer is read, and the bytes come back empty.
    ScratchBuffer buffer;
    std::uint32_t size = 0;
    const ResultCode result = WriteQueryRequest(r, buffer, &size);
    if (Failed(result)) return {result, {}};
    return {result, Bytes(buffer.data(), buffer.data() + size)};
}

using Text16 = std::basic_string<attr_char16>;

Text16 Units(const char* ascii) { return Text16(ascii, ascii + std::char_traits<char>::length(ascii)); }

// The pointers borrow from the strings in names, so that vector must outlive them and stay
// unchanged. Even a move of a short string could leave its pointer dangling, since short text may
// be stored inside the string object.
std::vector<const attr_char16*> Pointers(const std::vector<Text16>& names) {
    std::vector<const attr_char16*> pointers;
    for (const Text16& name : names) pointers.push_back(name.c_str());
    return pointers;
}

TEST(QueryRequest, SameBytesAsTheBag) {
    std::vector<Text16> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(Units("value") + static_cast<attr_char16>('a' + i));
    // More names than the repeat table holds without a block, every third
    // one given before, and names that differ in their last unit only.
    std::vector<Text16> many;
    // Every third name copies an earlier one: i = 2 takes many[1], "n1", and i = 5 takes many[2],
    // which is "n1" again. That leaves 200 different names among the 300. The index i / 2 is below
    // i, so the name copied already exists.
    for (int i = 0; i < 300; ++i)
        many.push_back(i % 3 == 2 ? many[static_cast<std::size_t>(i / 2)] : Units("n") + Units(std::to_string(i).c_str()));
    // Sixteen names, the most that are checked for repeats without a
    // table, six of them given before.
    std::vector<Text16> tenAndRepeats;
    // For i from 0 to 9, i * 7 % 10 gives 0, 7, 4, 1, 8, 5, 2, 9, 6, 3, so ten different names; i
    // from 10 to 15 gives the first six again.
    for (int i = 0; i < 16; ++i) tenAndRepeats.push_back(Units("r") + static_cast<attr_char16>('a' + (i * 7) % 10));
    std::vector<Text16> sharedStarts;
    // Eleven shared units and one that differs make 12, the longest name accepted. The last unit
    // runs through 20 values, so names 20 to 39 repeat names 0 to 19.
    for (int i = 0; i < 40; ++i)
        sharedStarts.push_back(Units("abcdefghijk") + static_cast<attr_char16>(0x4E00 + i % 20));
    auto list = [](std::initializer_list<const char*> names) {
        std::vector<Text16> units;
        for (const char* name : names) units.push_back(Units(name));
        return units;
    };
    const struct {
        const char* what;
        Text16 client;
        std::vector<Text16> names;
    } cases[] = {
        {"one name", Units("bench"), list({"v0"})},
        {"repeats keep their first place", Units("client"), list({"b", "a", "b", "c", "a"})},
        {"names of every length", Units("c"), list({"x", "abcdefghijkl", "abcdefghijk", "abcd"})},
        {"names that share their ends", Units("c"), list({"1abcdefghij", "2abcdefghij", "1abcdefghij"})},
        {"sixteen names", Units("client"), sixteen},
        {"ten names among sixteen", Units("client"), tenAndRepeats},
        {"three hundred names with repeats", Units("client"), many},
        {"forty names that differ in their last unit, each twice", Units("client"), sharedStarts},
        {"an empty client name", Units(""), list({"v"})},
        {"a client name over the frame", Text16(1500, 'n'), list({"v"})},
        {"a client name of the largest value", Text16(kMaxBagValueBytes / 2, 'n'), list({"v"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Text client;
        ASSERT_EQ(client.Assign(c.client.data(), c.client.size()), kOk);
        // The request holds only a pointer into this vector, which therefore has to live through
        // both the write and the bag's version below.
        const auto names = Pointers(c.names);
        const QueryRequest request{client, 0x12345678, 0x9ABC, 0x3, static_cast<std::uint32_t>(names.size()),
                                   names.data()};
        const Written written = Write(request);
        ASSERT_EQ(written.result, kOk);
        EXPECT_EQ(written.bytes, ThroughABag(client, request));
    }
}

TEST(QueryRequest, RefusesWhatTheBagRefuses) {
    // Both are one unit past the limit: the test above accepts a name of 12 units and a client
    // name of exactly kMaxBagValueBytes / 2 units.
    const Text16 tooLong(13, 'x'), longClient(kMaxBagValueBytes / 2 + 1, 'n');
    std::vector<Text16> goodNames;
    for (int i = 0; i < 100; ++i) goodNames.push_back(Units(std::to_string(i).c_str()));
    // A hundred good names come first, well past the sixteen checked without a table, so the bad
    // last name is met while the table is in use. The result points into goodNames, which must not
    // change afterwards.
    auto manyThen = [&](const attr_char16* last) {
        std::vector<const attr_char16*> names = Pointers(goodNames);
        names.push_back(last);
        return names;
    };
    const struct {
        const char* what;
        Text16 client;
        std::vector<const attr_char16*> names;
        ResultCode expected;
    } cases[] = {
        {"a client name longer than a value", longClient, {ATTR_TEXT("v")}, kOutOfMemory},
        {"a null name after a good one", Units("c"), {ATTR_TEXT("v"), nullptr}, kInvalidArg},
        {"an empty name", Units("c"), {ATTR_TEXT("")}, kInvalidArg},
        {"a reserved name", Units("c"), {ATTR_TEXT("v"), ATTR_TEXT("$TxnId")}, kInvalidName},
        {"a name of 13 units", Units("c"), {tooLong.c_str()}, kInvalidName},
        {"a name of 13 units after a hundred", Units("c"), manyThen(tooLong.c_str()), kInvalidName},
        {"a null name after a hundred", Units("c"), manyThen(nullptr), kInvalidArg},
        {"a reserved name after a hundred", Units("c"), manyThen(ATTR_TEXT("$x")), kInvalidName},
        // The client name is refused before any name is looked at.
        {"both", longClient, {ATTR_TEXT("$x")}, kOutOfMemory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Text client;
        ASSERT_EQ(client.Assign(c.client.data(), c.client.size()), kOk);
        // The table's name pointers lead into tooLong, goodNames and literals, all of which
        // outlive this loop.
        const QueryRequest request{client, 1, 2, 0, static_cast<std::uint32_t>(c.names.size()), c.names.data()};
        EXPECT_EQ(Write(request).result, c.expected);
    }
}

}  // namespace
}  // namespace attrclient
