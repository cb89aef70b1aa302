// The driver through raw DeviceIoControl calls and hand-built bags, so that
// what the I/O manager does with its statuses is seen as a caller sees it.
#include "wire/protocol.h"
#include "raw_device.h"
#include "request_bags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace attrdrv::testing {
namespace {

namespace protocol = attrclient::protocol;

// These two arrive inside the reply bag, under kReturnCode, while the DeviceIoControl call itself
// succeeds.
constexpr std::uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr std::uint32_t kStatusSomeAbsent = 262;

// Relies on the output having been filled with kUntouched before the call. The start is clamped to
// the size, so an output that is empty or shorter than `from` passes without a byte being
// compared.
bool AllUntouched(const Bytes& bytes, std::size_t from = 0) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())), bytes.end(),
                       [](unsigned char b) { return b == kUntouched; });
}

// Lowest byte first, the order in which Windows keeps integers in memory: 0x1110 becomes 10 11 00
// 00.
Bytes U32Bytes(std::uint32_t value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

Bytes QueryBag(std::wstring_view client, std::uint32_t transaction, std::uint32_t handle,
               std::initializer_list<std::wstring_view> names) {
    RequestBag bag;
    bag.String(protocol::kClientName, client)
        .Dword(protocol::kTxnId, transaction)
        .Dword(protocol::kFileHandle, handle)
        .Dword(protocol::kQueryFlags, 0)
        .Dword(protocol::kNumAttrs, static_cast<std::uint32_t>(names.size()));
    // The count entry above is taken from the same list, so the number announced and the names
    // that follow agree.
    for (std::wstring_view name : names) bag.Byte(name, 1);
    return bag.Serialized();
}

Bytes DefinitionBag(std::wstring_view client, std::wstring_view name, std::wstring_view description) {
    return RequestBag()
        .Dword(protocol::kAttrType, 1)
        .Dword(protocol::kAttrFlags, 0)
        .Dword(protocol::kAttrPrvFlag, 0)
        .String(protocol::kAttrName, name)
        .String(protocol::kAttrDesc, description)
        .String(protocol::kAttrOwner, client)
        .String(protocol::kAttrProvidr, L"raw tests")
        .String(protocol::kClientName, client)
        .Serialized();
}

Bytes GetDefinitionBag(std::wstring_view client, std::wstring_view name) {
    return RequestBag().String(protocol::kAttrName, name).String(protocol::kClientName, client).Serialized();
}

// No terminator is added, so L"raw-big" gives 14 bytes. The enumeration takes whole units only;
// the errors test sends it a single byte to show that.
Bytes RawUnits(std::wstring_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    return Bytes(bytes, bytes + text.size() * sizeof(wchar_t));
}

class RawDriver : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with a handle that
    // did not open.
    void SetUp() override {
        ASSERT_TRUE(reader.valid()) << "the device did not open read-only: error " << reader.openError();
        ASSERT_TRUE(writer.valid()) << "the device did not open read-write: error " << writer.openError();
    }

    Counters Counts() {
        Counters counters{};
        EXPECT_TRUE(ReadCounters(reader.get(), &counters));
        return counters;
    }

    // Returns 0 when the open failed. It uses EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    std::uint32_t Announce(std::uint32_t handle) {
        const CallResult r = Control(reader.get(), protocol::IOCTL_ATTR_OPEN_FILE, U32Bytes(handle), 4);
        EXPECT_TRUE(r.ok) << "error " << r.error;
        EXPECT_EQ(r.returned, 4u);
        return r.ok ? LoadU32(r.output) : 0;
    }

    // A store has no reply, hence the output size of 0. The assertion leaves only this helper; the
    // calling test carries on and fails at its next step.
    void StoreDefinition(const Bytes& bag) {
        const CallResult r = Control(writer.get(), protocol::IOCTL_ATTR_STORE_DEFINITION, bag, 0);
        ASSERT_TRUE(r.ok) << "error " << r.error;
    }

    // Opened anew for each test, since the framework builds a fresh fixture every time.
    DeviceHandle reader{kReadAccess};
    DeviceHandle writer{kReadWriteAccess};
};

// The announced numbers are no real file handles; the driver is expected to accept any four bytes.
TEST_F(RawDriver, EachAnnouncedFileGetsItsOwnTransactionId) {
    const std::uint32_t first = Announce(0x1110);
    const std::uint32_t second = Announce(0x2220);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
}

TEST_F(RawDriver, ValuesAreKeptForTheTransactionThatWroteThem) {
    const std::wstring client = L"raw-values";
    const std::uint32_t transaction = Announce(0x4440);
    // The library names its own duplicate handle in requests, not the one it
    // announced; the driver goes by the transaction id.
    Bytes update = RequestBag()
                       .String(protocol::kClientName, client)
                       .Dword(protocol::kFileHandle, 0x5550)
                       .Dword(protocol::kTxnId, transaction)
                       .String(L"Color", L"teal")
                       .Dword(protocol::kUpdateFlags, 0)
                       .Serialized();
    CallResult r = Control(writer.get(), protocol::IOCTL_ATTR_UPDATE_VALUES, update, 4);
    ASSERT_TRUE(r.ok) << "error " << r.error;
    // The length is checked before the status is read, so that LoadU32 only sees bytes the driver
    // returned.
    ASSERT_EQ(r.returned, 4u);
    EXPECT_EQ(LoadU32(r.output), 0u);

    // The third handle number in this test, after 0x4440 and 0x5550. The value must be found all
    // the same.
    r = Control(reader.get(), protocol::IOCTL_ATTR_QUERY_VALUES, QueryBag(client, transaction, 0x6660, {L"Color"}),
                2048);
    ASSERT_TRUE(r.ok) << "error " << r.error;
    ReplyBag reply(r.output, r.returned);
    ASSERT_TRUE(reply.parsed);
    EXPECT_EQ(reply.DwordOf(protocol::kReturnCode), 0u);
    EXPECT_EQ(reply.StringOf(L"Color"), L"teal");

    // Another file, another client name, a transaction id never handed out.
    struct Case {
        const char* what;
        std::wstring client;
        // The made-up id is the real one XORed with a non-zero constant, so it can never equal the
        // id that holds the value.
        std::uint32_t transaction;
        // The status expected inside the reply. A file or client without the value answers that
        // something is absent, while an unknown transaction id is answered as an invalid handle.
        std::uint32_t status;
    } cases[] = {
        {"another file", client, Announce(0x7770), kStatusSomeAbsent},
        {"another client name", L"raw-other", transaction, kStatusSomeAbsent},
        {"a made-up transaction id", client, transaction ^ 0x5A5A5A5Au, kStatusInvalidHandle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r = Control(reader.get(), protocol::IOCTL_ATTR_QUERY_VALUES,
                    QueryBag(c.client, c.transaction, 0x6660, {L"Color"}), 2048);
        ASSERT_TRUE(r.ok) << "error " << r.error;
        ReplyBag other(r.output, r.returned);
        ASSERT_TRUE(other.parsed);
        EXPECT_EQ(other.DwordOf(protocol::kReturnCode), c.status);
        EXPECT_FALSE(other.Has(L"Color"));
    }
}

// Each failure reaches the caller as the system error the engine meant, with
// nothing written to the output.
TEST_F(RawDriver, FailuresReachTheCallerAsTheirSystemErrors) {
    const Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::uint32_t transaction = Announce(0x8880);
    // A complete update that carries no values, so in its row below only the two-byte output can
    // be the reason for failure.
    const Bytes update = RequestBag()
                             .String(protocol::kClientName, L"raw-errors")
                             .Dword(protocol::kFileHandle, 0x8880)
                             .Dword(protocol::kTxnId, transaction)
                             .Dword(protocol::kUpdateFlags, 0)
                             .Serialized();
    struct Case {
        const char* what;
        // Rows that update or store must use the writer. Through the reader, the I/O manager's
        // access check would answer 5 and the driver's own error would not be seen.
        HANDLE through;
        std::uint32_t code;
        Bytes input;
        std::uint32_t outputSize;
        // Win32 codes: 1 is an invalid function, 87 an invalid parameter, 122 an insufficient
        // buffer and 1168 an element not found.
        DWORD error;
    } cases[] = {
        {"a function outside the protocol", reader.get(), protocol::ControlCode(0x803, 1), {}, 16, 1},
        {"another device type", reader.get(), 0x00126004, {}, 16, 1},
        {"the query's code with direct transfer", reader.get(), protocol::IOCTL_ATTR_QUERY_VALUES | 1, garbage, 64, 1},
        {"a query that is no bag", reader.get(), protocol::IOCTL_ATTR_QUERY_VALUES, garbage, 2048, 87},
        {"an open of three bytes", reader.get(), protocol::IOCTL_ATTR_OPEN_FILE, {1, 2, 3}, 4, 87},
        {"an open with no room for the id", reader.get(), protocol::IOCTL_ATTR_OPEN_FILE, U32Bytes(1), 0, 122},
        {"an update with no room for its status", writer.get(), protocol::IOCTL_ATTR_UPDATE_VALUES, update, 2, 122},
        {"a definition nobody stored", reader.get(), protocol::IOCTL_ATTR_GET_DEFINITION,
         GetDefinitionBag(L"raw-errors", L"Nobody"), 2048, 1168},
        {"a store without its keys", writer.get(), protocol::IOCTL_ATTR_STORE_DEFINITION,
         RequestBag().String(protocol::kAttrName, L"Half").Serialized(), 0, 87},
        {"an enumeration of half a unit", reader.get(), protocol::IOCTL_ATTR_ENUM_DEFINITIONS, {0x41}, 2048, 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CallResult r = Control(c.through, c.code, c.input, c.outputSize);
        // EXPECT instead of ASSERT, so that one wrong row does not hide the ones after it.
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(AllUntouched(r.output));
    }
}

TEST_F(RawDriver, AReplyThatDoesNotFitNamesTheSizeItNeeds) {
    const std::wstring client = L"raw-big";
    // 1500 characters take 3000 bytes in UTF-16. That exceeds the 2048-byte output of the first
    // call, and the names come on top, which is why the needed size must be above 3000.
    const std::wstring description(1500, L'd');
    StoreDefinition(DefinitionBag(client, L"Big", description));
    const Bytes get = GetDefinitionBag(client, L"Big");
    // Read after the store, so the overflow count compared below covers the first read alone.
    const Counters before = Counts();

    CallResult r = Control(reader.get(), protocol::IOCTL_ATTR_GET_DEFINITION, get, 2048);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, 234u);  // ERROR_MORE_DATA
    // The call fails and yet returns data: a warning status, unlike an error status, still has the
    // I/O manager copy the output back. The four bytes are the needed size.
    EXPECT_EQ(r.returned, 4u);
    const std::uint32_t needed = LoadU32(r.output);
    EXPECT_GT(needed, 3000u);
    EXPECT_TRUE(AllUntouched(r.output, 4));
    EXPECT_EQ(Counts().overflows, before.overflows + 1);

    // Passes exactly the size just reported. The reply must fill it to the byte, so the driver may
    // neither understate nor pad the number.
    r = Control(reader.get(), protocol::IOCTL_ATTR_GET_DEFINITION, get, needed);
    ASSERT_TRUE(r.ok) << "error " << r.error;
    EXPECT_EQ(r.returned, needed);
    ReplyBag reply(r.output, r.returned);
    ASSERT_TRUE(reply.parsed);
    EXPECT_EQ(reply.StringOf(protocol::kAttrDesc), description);

    // Too small even for the size: nothing at all.
    r = Control(reader.get(), protocol::IOCTL_ATTR_GET_DEFINITION, get, 3);
    // Three bytes cannot hold the four-byte size, so the driver answers with an error instead of a
    // warning, and nothing is copied back.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 122u);
    EXPECT_TRUE(AllUntouched(r.output));

    // The enumeration follows the same rule.
    r = Control(reader.get(), protocol::IOCTL_ATTR_ENUM_DEFINITIONS, RawUnits(client), 2048);
    // Must be fatal if it fails, because the next call takes its output size from this reply. That
    // size is read from r.output before r is assigned the new result.
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, 234u);
    r = Control(reader.get(), protocol::IOCTL_ATTR_ENUM_DEFINITIONS, RawUnits(client), LoadU32(r.output));
    ASSERT_TRUE(r.ok) << "error " << r.error;
    ReplyBag list(r.output, r.returned);
    ASSERT_TRUE(list.parsed);
    EXPECT_TRUE(list.Has(L"Big"));
}

// Input and output share one system buffer: a request longer than its reply
// must be read in full before the reply overwrites it.
TEST_F(RawDriver, AQueryLongerThanItsReplyIsReadBeforeTheReplyIsWritten) {
    const std::wstring client = L"raw-shared";
    const std::uint32_t transaction = Announce(0x9990);
    RequestBag update;
    update.String(protocol::kClientName, client).Dword(protocol::kFileHandle, 1).Dword(protocol::kTxnId, transaction);
    // Value0 to Value7 hold 1000 to 1007, so a value returned under the wrong name shows up in the
    // last loop.
    for (int i = 0; i < 8; ++i) update.Dword(L"Value" + std::to_wstring(i), 1000u + i);
    update.Dword(protocol::kUpdateFlags, 0);
    CallResult r = Control(writer.get(), protocol::IOCTL_ATTR_UPDATE_VALUES, update.Serialized(), 4);
    ASSERT_TRUE(r.ok) << "error " << r.error;

    // The eight stored names last, after 300 that are not there.
    RequestBag query;
    // The 308 is the 300 absent names plus the 8 stored ones; it is written by hand and has to
    // follow the two loops below.
    query.String(protocol::kClientName, client)
        .Dword(protocol::kTxnId, transaction)
        .Dword(protocol::kFileHandle, 2)
        .Dword(protocol::kQueryFlags, 0)
        .Dword(protocol::kNumAttrs, 308);
    for (int i = 0; i < 300; ++i) query.Byte(L"Absent" + std::to_wstring(i), 1);
    for (int i = 0; i < 8; ++i) query.Byte(L"Value" + std::to_wstring(i), 1);
    const Bytes request = query.Serialized();
    // Guards the test itself: with a request no longer than the reply buffer, it would no longer
    // show what it is meant to show.
    ASSERT_GT(request.size(), 2048u);
    r = Control(reader.get(), protocol::IOCTL_ATTR_QUERY_VALUES, request, 2048);
    ASSERT_TRUE(r.ok) << "error " << r.error;
    ReplyBag reply(r.output, r.returned);
    ASSERT_TRUE(reply.parsed);
    // One missing name is enough for this status, but the names that were found still come back
    // with their values.
    EXPECT_EQ(reply.DwordOf(protocol::kReturnCode), kStatusSomeAbsent);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(reply.DwordOf(L"Value" + std::to_wstring(i)), 1000u + i) << i;
}

}  // namespace
}  // namespace attrdrv::testing
