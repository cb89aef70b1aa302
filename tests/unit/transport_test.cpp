// The request transport against the scriptable device: the 2048-byte rule,
// reply growth, error mapping and what each failure leaves in the reply bag.
#include "wire/protocol.h"
#include "clientdll/transport/transport.h"
#include "support/bag_test_helpers.h"
#include "support/fake_device.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::FakeDevice;
using testing::FaultAllocator;
using testing::Snapshot;
using testing::TestName;

constexpr std::uint32_t kQuery = protocol::IOCTL_ATTR_QUERY_VALUES;

// A bag that serialises to exactly `size` bytes (at least 21): one binary value.
void FillToSize(NameBag& bag, std::uint32_t size) {
    TestName name(u"b");
    // The name and the fixed parts take 16 + 2 + 5 = 23 bytes, so a size of 2048 needs a value of
    // 2025 bytes. The check on SerializedSize below catches any change to the format that would
    // upset this sum.
    Bytes value(size - 16 - 2 - 5, 0x42);
    ASSERT_EQ(bag.SetBinary(name, value.data(), static_cast<std::uint32_t>(value.size())), kOk);
    ASSERT_EQ(bag.SerializedSize(), size);
}

// Uses EXPECT because the fatal ASSERT macros can't be used in a function that returns a value.
Bytes ReplyWithDword(std::u16string_view key, std::uint32_t value) {
    NameBag bag;
    TestName name(key);
    EXPECT_EQ(bag.SetDword(name, value), kOk);
    return Snapshot(bag);
}

// Looks for a request of exactly this size, so a test can tell the transport's own buffer from
// other allocations.
bool HasBlockOf(const FaultAllocator& allocator, std::size_t size) {
    return std::count(allocator.sizes().begin(), allocator.sizes().end(), size) > 0;
}

// The device is a member and so exists before SetUp opens the handle, which lets the open call
// reach it. Tests queue answers on the device, send a request and then inspect the recorded calls
// and the reply bag.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        handle = platform::System().CreateFileW(protocol::kDevicePath, 3, 0, nullptr, 3, 0, nullptr);
        ASSERT_NE(handle, platform::InvalidHandle());
    }
    void TearDown() override { platform::System().CloseHandle(handle); }

    FakeDevice device;
    platform::Handle handle = nullptr;
    NameBag request;
    NameBag reply;
};

TEST_F(Transport, RequestsUpTo2048BytesStayInTheFrame) {
    // 2048 is the last size that needs no heap block; one byte more costs exactly one block of the
    // request's size.
    for (std::uint32_t size : {2048u, 2049u}) {
        NameBag bag;
        FillToSize(bag, size);
        const Bytes expected = Snapshot(bag);
        // Created after the bag and the snapshot, so that only the allocations of SendBag are
        // counted.
        FaultAllocator allocator;
        EXPECT_EQ(SendBag(handle, kQuery, bag, reply), kOk);
        EXPECT_EQ(allocator.allocations(), size == 2048 ? 0u : 1u);
        EXPECT_EQ(HasBlockOf(allocator, 2049), size == 2049);
        EXPECT_EQ(device.calls().back().input, expected);
        EXPECT_EQ(device.calls().back().offered, 2048u);
    }
}

TEST_F(Transport, ReplyGrowsToTheSizeTheDriverNames) {
    NameBag big;
    FillToSize(big, 5000);
    const Bytes bigReply = Snapshot(big);
    // A needed size of 5000 takes a heap block, while 100 still fits the buffer in the frame. In
    // both cases the second call offers exactly the size that was named, not the 2048 of the
    // first.
    struct Case {
        std::uint32_t needed;
        Bytes answer;
        bool heap;
    } cases[] = {{5000, bigReply, true}, {100, ReplyWithDword(u"x", 7), false}};
    for (const Case& c : cases) {
        device.PushMoreData(c.needed);
        device.PushSuccess(c.answer);
        // The device keeps its calls across rows, so each row looks only at those added after this
        // point.
        const std::size_t before = device.calls().size();
        FaultAllocator allocator;
        EXPECT_EQ(SendRaw(handle, kQuery, "ab", 2, reply), kOk);
        ASSERT_EQ(device.calls().size(), before + 2);
        EXPECT_EQ(device.calls()[before].offered, 2048u);
        EXPECT_EQ(device.calls()[before + 1].offered, c.needed);
        // The retry has to send the same input again, since it is a complete new request.
        EXPECT_EQ(device.calls()[before + 1].input, (Bytes{'a', 'b'}));
        EXPECT_EQ(HasBlockOf(allocator, c.needed), c.heap);
        EXPECT_EQ(Snapshot(reply).size(), c.answer.size());
    }
}

TEST_F(Transport, ThreeMoreDataAnswersEndTheRequest) {
    TestName name(u"kept");
    ASSERT_EQ(reply.SetDword(name, 1), kOk);
    const Bytes before = Snapshot(reply);
    // The named sizes rise and fall, so the limit is on the number of calls and not on growth. The
    // third answer ends the request: nothing is sent with 9000, and the success queued behind it
    // stays unused.
    device.PushMoreData(3000);
    device.PushMoreData(100);
    device.PushMoreData(9000);
    device.PushSuccess(ReplyWithDword(u"never", 1));
    FaultAllocator allocator;
    EXPECT_EQ(SendBag(handle, kQuery, request, reply), kMoreData);
    EXPECT_EQ(device.calls().size(), 3u);
    // The old entry survives because no successful answer was ever loaded into the bag.
    EXPECT_EQ(Snapshot(reply), before);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST_F(Transport, OutcomesOfOneCall) {
    TestName name(u"old");
    // Error codes below 0x10000 come back as 0x80070000 plus the code: 1168 is 0x490 and gives
    // 0x80070490. A code that is already negative as a signed number passes unchanged. Fifteen
    // bytes are refused before the bag is touched, whereas sixteen zero bytes are long enough to
    // be loaded, so the old entry is gone by the time the bad magic is found.
    struct Case {
        const char* what;
        FakeDevice::Answer answer;
        ResultCode expected;
        bool replyKept;    // the reply bag still holds its old entry
        std::size_t entries;
    } cases[] = {
        {"empty reply", {0, {}, std::nullopt}, kOk, false, 0},
        {"access denied", {5, {}, std::nullopt}, static_cast<ResultCode>(0x80070005), true, 1},
        {"not found", {1168, {}, std::nullopt}, static_cast<ResultCode>(0x80070490), true, 1},
        {"short reply", {0, Bytes(15, 0), std::nullopt}, kInvalidArg, true, 1},
        {"bad magic", {0, Bytes(16, 0), std::nullopt}, kBadFormat, false, 0},
        {"count beyond the buffer", {0, Bytes(4, 0), 4000u}, static_cast<ResultCode>(0x8007001F), true, 1},
        {"negative error", {0xFFFFFFFF, {}, std::nullopt}, static_cast<ResultCode>(0xFFFFFFFF), true, 1},
        {"reply", {0, ReplyWithDword(u"v", 9), std::nullopt}, kOk, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts with one known entry, so what remains afterwards is the work of this
        // call alone.
        reply.Clear();
        ASSERT_EQ(reply.SetDword(name, 1), kOk);
        device.Push(c.answer);
        const std::size_t before = device.calls().size();
        EXPECT_EQ(SendBag(handle, kQuery, request, reply), c.expected);
        EXPECT_EQ(device.calls().size(), before + 1);  // no retry
        EXPECT_EQ(reply.Exists(name), c.replyKept);
        EXPECT_EQ(reply.Count(), c.entries);
    }
}

TEST(TransportErrors, FailedCallThatReportsNoErrorIsStillAFailure) {
    // A failed call must not turn into success just because the error code is 0, so it is reported
    // as error 31, which is 0x1F.
    EXPECT_EQ(ResultFromFailedCall(0), static_cast<ResultCode>(0x8007001F));
    EXPECT_EQ(ResultFromFailedCall(5), static_cast<ResultCode>(0x80070005));
}

TEST_F(Transport, SendBagNoReplyOffersNoOutput) {
    TestName name(u"n");
    ASSERT_EQ(request.SetDword(name, 3), kOk);
    EXPECT_EQ(SendBagNoReply(handle, protocol::IOCTL_ATTR_STORE_DEFINITION, request), kOk);
    ASSERT_EQ(device.calls().size(), 1u);
    // The transport passes a null output buffer with length 0, so the driver has nowhere to write
    // a reply.
    EXPECT_TRUE(device.calls()[0].outputWasNull);
    EXPECT_EQ(device.calls()[0].offered, 0u);
    EXPECT_EQ(device.calls()[0].input, Snapshot(request));
    device.PushError(31);
    EXPECT_EQ(SendBagNoReply(handle, protocol::IOCTL_ATTR_STORE_DEFINITION, request),
              static_cast<ResultCode>(0x8007001F));
}

TEST_F(Transport, EveryAllocationFailingEndsInOutOfMemoryWithoutLeaks) {
    NameBag big;
    // Both this request and the 4000-byte reply exceed 2048 bytes, which forces a heap block for
    // each and gives the walk those two allocations to fail.
    FillToSize(big, 2600);
    NameBag bigReply;
    FillToSize(bigReply, 4000);
    const Bytes reply4000 = Snapshot(bigReply);
    // Once checks that a single failure is reported even if later allocations would succeed;
    // FromThenOn checks that cleanup needs no memory of its own.
    for (auto mode : {FaultAllocator::Mode::Once, FaultAllocator::Mode::FromThenOn}) {
        const auto points = testing::WalkAllocationFailures(
            [&](FaultAllocator& allocator) {
                device.PushMoreData(4000);
                device.PushSuccess(reply4000);
                NameBag out;
                // A failure before the last call leaves answers queued. The loop below uses them
                // up so that the next run starts with an empty queue, and r keeps the result of
                // the first request.
                ResultCode r = SendBag(handle, kQuery, big, out);
                while (device.pendingAnswers() > 0) SendRaw(handle, kQuery, nullptr, 0, out);
                if (allocator.failures() > 0)
                    EXPECT_EQ(r, kOutOfMemory);
                else
                    EXPECT_EQ(r, kOk);
            },
            mode);
        // request block, reply block, reply entry, its value buffer
        EXPECT_EQ(points, 4u);
    }
}

}  // namespace
}  // namespace attrclient

#include "support/trace_recorder.h"

namespace attrclient {
namespace {

TEST_F(Transport, TracesItsFailures) {
    testing::TraceRecorder trace;
    device.PushError(5);
    SendBag(handle, kQuery, request, reply);
    EXPECT_EQ(trace.Only(trace_points::TransportRequestFailed).Dword(0), 5u);

    // Three such answers use up the allowed calls. The size of 10 fits the frame, so the retries
    // need no heap block.
    for (int i = 0; i < 3; ++i) device.PushMoreData(10);
    SendBag(handle, kQuery, request, reply);
    EXPECT_EQ(trace.Only(trace_points::TransportReplyTooLarge).pieces.size(), 0u);

    // Sixteen zero bytes pass the length check and fail on the magic, which is the path that
    // reports a malformed reply.
    device.PushSuccess(Bytes(16, 0));
    EXPECT_EQ(SendBag(handle, kQuery, request, reply), kBadFormat);
    EXPECT_EQ(trace.Only(trace_points::TransportReplyMalformed).Dword(0), static_cast<std::uint32_t>(kBadFormat));

    device.PushError(6);
    SendBagNoReply(handle, protocol::IOCTL_ATTR_STORE_DEFINITION, request);
    EXPECT_EQ(trace.Only(trace_points::TransportNoReplyFailed).Dword(0), 6u);

    // More data is not a failure of its own.
    device.PushMoreData(100);
    // Drops the events of the failures above, so the final check sees only this request. Its
    // second call has no queued answer and succeeds by default.
    trace.Clear();
    EXPECT_EQ(SendBag(handle, kQuery, request, reply), kOk);
    EXPECT_TRUE(trace.events().empty());
}

}  // namespace
}  // namespace attrclient
