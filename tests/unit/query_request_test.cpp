// The Query request written without a bag: byte for byte what the bag of the
// same entries serialises to, the names checked in order with the same codes.
#include "clientdll/bag/name_bag.h"
#include "clientdll/client/query_request.h"
#include "clientdll/client/reserved_keys.h"
#include "clientdll/client/value_name.h"
#include "clientdll/driver/protocol.h"
#include "support/bag_test_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::Snapshot;

// The request as a bag builds it: identity, flags, count, a byte 1 per name.
Bytes ThroughABag(const Text& client, const QueryRequest& r) {
    using namespace protocol;
    NameBag bag;
    EXPECT_EQ(SetKeyText(bag, kClientName, client), kOk);
    EXPECT_EQ(SetKeyDword(bag, kTxnId, r.txnId), kOk);
    EXPECT_EQ(SetKeyDword(bag, kFileHandle, r.fileHandle), kOk);
    EXPECT_EQ(SetKeyDword(bag, kQueryFlags, r.flags), kOk);
    EXPECT_EQ(SetKeyDword(bag, kNumAttrs, r.count), kOk);
    for (std::uint32_t i = 0; i < r.count; ++i) {
        CountedString key;
        EXPECT_EQ(CheckValueName(r.names[i], &key), kOk);
        EXPECT_EQ(bag.SetByte(&key, 1), kOk);
    }
    return Snapshot(bag);
}

struct Written {
    ResultCode result;
    Bytes bytes;
};

Written Write(const QueryRequest& r) {
    ScratchBuffer buffer;
    std::uint32_t size = 0;
    const ResultCode result = WriteQueryRequest(r, buffer, &size);
    if (Failed(result)) return {result, {}};
    return {result, Bytes(buffer.data(), buffer.data() + size)};
}

std::vector<const attr_char16*> Pointers(const std::vector<std::u16string>& names) {
    std::vector<const attr_char16*> pointers;
    for (const std::u16string& name : names) pointers.push_back(name.c_str());
    return pointers;
}

TEST(QueryRequest, SameBytesAsTheBag) {
    std::vector<std::u16string> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(u"value" + std::u16string(1, u'a' + i));
    const struct {
        const char* what;
        std::u16string client;
        std::vector<std::u16string> names;
    } cases[] = {
        {"one name", u"bench", {u"v0"}},
        {"repeats keep their first place", u"client", {u"b", u"a", u"b", u"c", u"a"}},
        {"names of every length", u"c", {u"x", u"abcdefghijkl", u"abcdefghijk", u"abcd"}},
        {"names that share their ends", u"c", {u"1abcdefghij", u"2abcdefghij", u"1abcdefghij"}},
        {"sixteen names", u"client", sixteen},
        {"an empty client name", u"", {u"v"}},
        {"a client name over the frame", std::u16string(1500, u'n'), {u"v"}},
        {"a client name of the largest value", std::u16string(kMaxBagValueBytes / 2, u'n'), {u"v"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Text client;
        ASSERT_EQ(client.Assign(c.client.data(), c.client.size()), kOk);
        const auto names = Pointers(c.names);
        const QueryRequest request{client, 0x12345678, 0x9ABC, 0x3, static_cast<std::uint32_t>(names.size()),
                                   names.data()};
        const Written written = Write(request);
        ASSERT_EQ(written.result, kOk);
        EXPECT_EQ(written.bytes, ThroughABag(client, request));
    }
}

TEST(QueryRequest, RefusesWhatTheBagRefuses) {
    const std::u16string tooLong(13, u'x');
    const struct {
        const char* what;
        std::u16string client;
        std::vector<const attr_char16*> names;
        ResultCode expected;
    } cases[] = {
        {"a client name longer than a value", std::u16string(kMaxBagValueBytes / 2 + 1, u'n'), {u"v"}, kOutOfMemory},
        {"a null name after a good one", u"c", {u"v", nullptr}, kInvalidArg},
        {"an empty name", u"c", {u""}, kInvalidArg},
        {"a reserved name", u"c", {u"v", u"$TxnId"}, kInvalidName},
        {"a name of 13 units", u"c", {tooLong.c_str()}, kInvalidName},
        // The client name is refused before any name is looked at.
        {"both", std::u16string(kMaxBagValueBytes / 2 + 1, u'n'), {u"$x"}, kOutOfMemory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Text client;
        ASSERT_EQ(client.Assign(c.client.data(), c.client.size()), kOk);
        const QueryRequest request{client, 1, 2, 0, static_cast<std::uint32_t>(c.names.size()), c.names.data()};
        EXPECT_EQ(Write(request).result, c.expected);
    }
}

}  // namespace
}  // namespace attrclient
