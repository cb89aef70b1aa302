// The reply kept for a retry: a request whose reply did not fit is answered
// the second time from what the first call wrote, without the stores being
// read again, and only for that very request, right after it.
#include "refdriver_engine_fixture.h"

#include "refdriver/transaction_id.h"
#include "support/fault_allocator.h"

#include <cstring>
#include <functional>

namespace attrclient::refdriver::testing {
namespace {

using attrclient::testing::FaultAllocator;
using attrclient::testing::WalkAllocationFailures;

constexpr std::uint32_t kQuery = protocol::IOCTL_ATTR_QUERY_VALUES;
constexpr std::uint32_t kEnum = protocol::IOCTL_ATTR_ENUM_DEFINITIONS;

// The stores of the fixture, counting the reads that reach them.
class CountingValues final : public IValueStore {
public:
    explicit CountingValues(IValueStore& inner) : inner_(inner) {}
    StoreStatus Identify(std::uint32_t handle, FileIdentity* identity) override {
        return inner_.Identify(handle, identity);
    }
    StoreStatus Read(std::uint32_t handle, const FileIdentity& file, Units client, const Units* names,
                     std::uint32_t count, ValueSink& sink) override {
        ++reads;
        return inner_.Read(handle, file, client, names, count, sink);
    }
    StoreStatus ReadAll(std::uint32_t handle, const FileIdentity& file, Units client, ValueSink& sink) override {
        ++reads;
        return inner_.ReadAll(handle, file, client, sink);
    }
    StoreStatus Write(std::uint32_t handle, const FileIdentity& file, Units client, const ValueChange* changes,
                      std::uint32_t count) override {
        return inner_.Write(handle, file, client, changes, count);
    }
    StoreStatus Remove(std::uint32_t handle, const FileIdentity& file, Units client, const Units* names,
                       std::uint32_t count) override {
        return inner_.Remove(handle, file, client, names, count);
    }
    int reads = 0;

private:
    IValueStore& inner_;
};

// Only listing is counted, since enumeration is the one definition request these tests retry for
// its reply.
class CountingDefinitions final : public IDefinitionStore {
public:
    explicit CountingDefinitions(IDefinitionStore& inner) : inner_(inner) {}
    StoreStatus Get(Units client, Units name, IDefinitionSink& sink) override { return inner_.Get(client, name, sink); }
    StoreStatus List(Units client, IDefinitionSink& sink) override {
        ++lists;
        return inner_.List(client, sink);
    }
    StoreStatus Put(Units client, const Definition& definition) override { return inner_.Put(client, definition); }
    int lists = 0;

private:
    IDefinitionStore& inner_;
};

class KeptReply : public EngineTest {
protected:
    // A query of one 3,000-byte value: its reply does not fit 2,048 bytes.
    Bytes BigQuery(const Bytes& value) {
        // Update and QueryOf go through the fixture's own engine_, not counted_. Preparing a value
        // therefore adds nothing to the read count and cannot disturb a reply that counted_ is
        // keeping.
        EXPECT_EQ(Update(UpdateOf(10).Binary(u"Big", value)), kStatusSuccess);
        return QueryOf(10).Byte(u"Big", 1).bytes();
    }
    // The first call of the transport, then its retry with the size named.
    Answer FirstThenRetry(const Bytes& request, std::uint32_t code = kQuery) {
        // A reply of 3,000 bytes or more is refused at 2,048, and the four bytes returned name the
        // size for the second call. If they are not there, needed stays 0 and the retry fails in
        // the caller's checks instead of using a stray size.
        const Answer first = Handled(code, request, 2048);
        EXPECT_EQ(first.error, kErrorMoreData);
        std::uint32_t needed = 0;
        if (first.bytes.size() == 4) std::memcpy(&needed, first.bytes.data(), 4);
        return Handled(code, request, needed);
    }
    Answer Handled(std::uint32_t code, const Bytes& input, std::uint32_t offered) {
        return CallDriver(counted_, code, input, offered);
    }

    // Members are built in the order declared, so both wrappers must come before the engine that
    // refers to them. This engine shares the fixture's stores with engine_, but each engine
    // handles its own calls, which lets a test change data without passing through the counted
    // one.
    CountingValues values{values_};
    CountingDefinitions definitions{definitions_};
    Engine counted_{values, definitions};
};

TEST_F(KeptReply, TheRetryIsAnsweredWithoutReadingAgain) {
    const Bytes request = BigQuery(Bytes(3000, 0x5A));
    const Answer retried = FirstThenRetry(request);
    EXPECT_EQ(retried.error, 0u);
    // Two calls but one read: the retry was answered from what the first call had written.
    EXPECT_EQ(values.reads, 1);
    ReplyBag reply(retried.bytes);
    EXPECT_EQ(reply.status(), kStatusSuccess);
    EXPECT_EQ(reply.Binary(u"Big"), Bytes(3000, 0x5A));
    // The same bytes as an answer that fitted at once.
    EXPECT_EQ(retried.bytes, Call(kQuery, request, 8192).bytes);

    // Kept once: the same request again is read again.
    EXPECT_EQ(Handled(kQuery, request, 8192).error, 0u);
    // Delivering the kept reply used it up, so the third identical request goes to the store and
    // the count rises from 1 to 2.
    EXPECT_EQ(values.reads, 2);
}

// A kept reply is copied out a piece at a time: one of several pieces and a
// part comes back byte for byte, each value where it belongs.
TEST_F(KeptReply, AReplyOfManyPiecesComesBackWhole) {
    Request update = UpdateOf(10);
    Request query = QueryOf(10);
    const char16_t* names[] = {u"First", u"Second", u"Third", u"Fourth"};
    for (int i = 0; i < 4; ++i) {
        // The sizes run from 60,000 to 60,003, in all 240,006 bytes. That is more than three
        // pieces of 65,536 (196,608) and less than four (262,144), and the pieces do not end where
        // the values do.
        Bytes value(60000 + i);
        // Neighbouring bytes differ by 7 and each value starts at its own i, so a piece copied to
        // a slightly wrong place, or values exchanged, would show in the comparison.
        for (std::size_t at = 0; at < value.size(); ++at) value[at] = static_cast<unsigned char>(at * 7 + i);
        update.Binary(names[i], value);
        query.Byte(names[i], 1);
    }
    ASSERT_EQ(Update(update), kStatusSuccess);
    const Answer retried = FirstThenRetry(query.bytes());
    ASSERT_EQ(retried.error, 0u);
    EXPECT_GT(retried.bytes.size(), 3u * 65536);
    EXPECT_EQ(retried.bytes, Call(kQuery, query.bytes(), 300000).bytes);
}

TEST_F(KeptReply, TheRetrySeesTheValuesAsTheFirstCallFoundThem) {
    const Bytes request = BigQuery(Bytes(3000, 1));
    const Answer first = Handled(kQuery, request, 2048);
    ASSERT_EQ(first.error, kErrorMoreData);
    // Changed behind the engine's back, by another handle's engine.
    ASSERT_EQ(Update(UpdateOf(10).Binary(u"Big", Bytes(3000, 2))), kStatusSuccess);
    std::uint32_t needed = 0;
    std::memcpy(&needed, first.bytes.data(), 4);
    // The store already holds the new bytes, yet the retry returns the old ones: both calls
    // describe the same moment, and the size named by the first stays right for the second.
    EXPECT_EQ(ReplyBag(Handled(kQuery, request, needed).bytes).Binary(u"Big"), Bytes(3000, 1));
    // With the kept reply spent, the same request reads the store and finds the change.
    EXPECT_EQ(ReplyBag(Handled(kQuery, request, 8192).bytes).Binary(u"Big"), Bytes(3000, 2));
}

TEST_F(KeptReply, OnlyTheSameRequestRightAfterIsAnsweredFromIt) {
    const Bytes request = BigQuery(Bytes(3000, 7));
    Bytes other = request;
    other.back() ^= 1;  // the byte value asked for: the same request but for one byte
    const struct {
        const char* what;
        std::function<void()> between;
        std::uint32_t retryCode;
        const Bytes* retryBytes;
        std::uint32_t retryOffered;  // 0: the size named
        bool keptAgain;              // the retry did not fit either
    } cases[] = {
        {"another call between", [this] { Handled(protocol::IOCTL_ATTR_OPEN_FILE, U32Bytes(10), 4); },
         kQuery, &request, 0, false},
        {"other bytes", [] {}, kQuery, &other, 0, false},
        {"another code", [] {}, protocol::IOCTL_ATTR_GET_DEFINITION, &request, 0, false},
        {"less room than named", [] {}, kQuery, &request, 3000, true},
    };
    for (const auto& c : cases) {
        // Each case begins with a fresh first call that is refused for size, so it has a newly
        // kept reply whatever the case before it did.
        const Answer first = Handled(kQuery, request, 2048);
        ASSERT_EQ(first.error, kErrorMoreData);
        std::uint32_t needed = 0;
        std::memcpy(&needed, first.bytes.data(), 4);
        c.between();
        // Taken after the first call and the step between, so that the difference measures the
        // retry alone.
        const int before = values.reads;
        Handled(c.retryCode, *c.retryBytes, c.retryOffered != 0 ? c.retryOffered : needed);
        // A retry that is a query must read the values once more. The one sent under the
        // definition code reads no values, so nothing is added for it.
        EXPECT_EQ(values.reads, before + (c.retryCode == kQuery ? 1 : 0)) << c.what;
        // The first call's reply is not kept for later.
        const int after = values.reads;
        EXPECT_EQ(Handled(kQuery, request, needed).error, 0u) << c.what;
        // This sends the original request once more. In the first three cases the old reply is
        // gone and the store is read again. With 3,000 bytes offered the retry was too small as
        // well, since the value alone is that long; it read once, kept its own reply, and this
        // call is answered from that.
        EXPECT_EQ(values.reads, after + (c.keptAgain ? 0 : 1)) << c.what;
    }
}

TEST_F(KeptReply, AnEnumerationIsListedOncePerStart) {
    Request store;
    for (int i = 0; i < 40; ++i) {
        Request definition;
        // The last unit runs from 'A' up through 40 consecutive codes, giving 40 different names
        // of four units.
        const std::u16string name = u"def" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        definition.Dword(u"$AttrType", 1).Dword(u"$AttrFlags", 0).Dword(u"$AttrPrvFlag", 0);
        // The descriptions alone exceed the first offer: 28 units are 56 bytes, and 40 of them
        // make 2,240 against 2,048.
        definition.String(u"$AttrName", name).String(u"$AttrDesc", u"a description of some length");
        definition.String(u"$AttrOwner", u"owner").String(u"$AttrProvidr", u"provider").String(u"$ClientName", kClient);
        // Stored through engine_, so the counted engine has seen no call before the enumeration
        // begins.
        ASSERT_EQ(Call(protocol::IOCTL_ATTR_STORE_DEFINITION, definition.bytes(), 0).error, 0u);
    }
    // An enumeration takes the client name as bare units, here 10 bytes without a terminator, not
    // as a bag.
    const Bytes client(reinterpret_cast<const std::uint8_t*>(kClient.data()),
                       reinterpret_cast<const std::uint8_t*>(kClient.data() + kClient.size()));
    const Answer retried = FirstThenRetry(client, kEnum);
    EXPECT_EQ(retried.error, 0u);
    // The refused call did the listing, and its retry added none.
    EXPECT_EQ(definitions.lists, 1);
    ReplyBag reply(retried.bytes);
    EXPECT_EQ(reply.parsed(), kOk);
    EXPECT_EQ(reply.bag().Count(), 40u);
}

TEST_F(KeptReply, ARequestInTheOutputBufferIsKeptAsItWas) {
    const Bytes request = BigQuery(Bytes(3000, 9));
    const auto inputSize = static_cast<std::uint32_t>(request.size());
    Bytes buffer = request;
    buffer.resize(2048);
    std::uint32_t returned = 0;
    // Input and output are the same memory, so naming the needed size overwrites the start of the
    // request. The engine must have kept what it needs to recognise the request before it writes
    // there.
    ASSERT_EQ(counted_.Handle(kQuery, kReadWrite, buffer.data(), inputSize, buffer.data(), 2048, &returned),
              kErrorMoreData);
    std::uint32_t needed = 0;
    std::memcpy(&needed, buffer.data(), 4);
    // The retry, again with the request in the buffer the reply goes to.
    buffer = request;
    // The size needed is above 2,048, so growing the buffer leaves the restored request whole at
    // its front.
    buffer.resize(needed);
    ASSERT_EQ(counted_.Handle(kQuery, kReadWrite, buffer.data(), inputSize, buffer.data(), needed, &returned), 0u);
    buffer.resize(returned);
    // A single read shows that the retry was recognised, although its request was overwritten
    // after the first call.
    EXPECT_EQ(values.reads, 1);
    EXPECT_EQ(ReplyBag(buffer).Binary(u"Big"), Bytes(3000, 9));
}

// A budget that refuses past `limit` bytes held, and remembers the most it held.
class TestBudget final : public IMemoryBudget {
public:
    explicit TestBudget(std::size_t limit) : limit_(limit) {}
    bool Take(std::size_t bytes) override {
        if (held + bytes > limit_) return false;
        held += bytes;
        if (held > peak) peak = held;
        return true;
    }
    void Give(std::size_t bytes) override {
        EXPECT_LE(bytes, held) << "gives back more than it took";
        held -= bytes;
    }
    std::size_t held = 0;
    std::size_t peak = 0;

private:
    std::size_t limit_;
};

TEST_F(KeptReply, ABudgetBoundsWhatIsKeptAndTheRetryIsTheSameEitherWay) {
    // Four values of about 60 KB: a reply of some 240 KB, in an overflow block of 256 KB.
    Request update = UpdateOf(10);
    Request query = QueryOf(10);
    const char16_t* names[] = {u"First", u"Second", u"Third", u"Fourth"};
    for (int i = 0; i < 4; ++i) {
        update.Binary(names[i], Bytes(60000, static_cast<unsigned char>(i + 1)));
        query.Byte(names[i], 1);
    }
    ASSERT_EQ(Update(update), kStatusSuccess);
    const Bytes fitted = Call(kQuery, query.bytes(), 300000).bytes;
    const struct {
        const char* what;
        std::size_t limit;
        int reads;  // of the first call and its retry
    } cases[] = {
        {"room for the reply and its request", 1u << 20, 1},
        {"room for the first blocks only", 100000, 2},
        {"no room at all", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestBudget budget(c.limit);
        CountingValues counted(values_);
        {
            Engine engine(counted, definitions_, &budget);
            const Answer first = CallDriver(engine, kQuery, query.bytes(), 2048);
            ASSERT_EQ(first.error, kErrorMoreData);
            std::uint32_t needed = 0;
            std::memcpy(&needed, first.bytes.data(), 4);
            const Answer retried = CallDriver(engine, kQuery, query.bytes(), needed);
            EXPECT_EQ(retried.error, 0u);
            EXPECT_EQ(retried.bytes, fitted);
            EXPECT_EQ(counted.reads, c.reads);
            EXPECT_LE(budget.peak, c.limit);
        }
        EXPECT_EQ(budget.held, 0u) << "all given back once the engine is gone";
    }
}

TEST_F(KeptReply, AnInputLargerThanAnyRequestIsRefusedUnread) {
    // The bytes are never looked at: a buffer of that size need not exist.
    const unsigned char byte = 0;
    std::uint32_t returned = 0;
    unsigned char out[16];
    EXPECT_EQ(counted_.Handle(kEnum, kReadWrite, &byte, kMaxRequestBytes + 1, out, sizeof out, &returned),
              kErrorInvalidParameter);
    EXPECT_EQ(definitions.lists, 0);
}

TEST(KeptReplyMemory, EveryAllocationFailureStillAnswersTheRetryRightly) {
    // The id is computed from the file's identity rather than asked of an engine, because the
    // requests are built before any engine exists.
    const std::uint32_t txn = TransactionIdOf(FileIdentity{0, 1, 0});
    Request update;
    update.String(u"$ClientName", u"c").Dword(u"$FileHandle", 10).Dword(u"$TxnId", txn);
    update.Binary(u"Big", Bytes(3000, 3)).Dword(u"$UpdateFlags", 0);
    // Serialised ahead of the walk, so that the failures fall on the stores and the engine rather
    // than on the builders.
    const Bytes updateBytes = update.bytes();
    // One name, and enough more (absent) that the request is read through its table of names.
    for (const std::uint32_t absent : {0u, 30u}) {
        Request query;
        query.String(u"$ClientName", u"c").Dword(u"$TxnId", txn).Dword(u"$FileHandle", 10);
        // The count covers Big and the absent names: 1 in the first round, 31 in the second.
        query.Dword(u"$QueryFlags", 0).Dword(u"$NumAttrs", 1 + absent).Byte(u"Big", 1);
        for (char16_t n = 0; n < absent; ++n) query.Byte(std::u16string(u"Absent") + char16_t(u'A' + n), 1);
        const Bytes queryBytes = query.bytes();
        const auto querySize = static_cast<std::uint32_t>(queryBytes.size());
        // Stores and engine are made anew inside the callback, so that no run inherits a kept
        // reply or a half-made store from the one before.
        const std::uint64_t points = WalkAllocationFailures([&](FaultAllocator& allocator) {
            MemoryValueStore values;
            MemoryDefinitionStore definitions;
            Engine engine(values, definitions);
            // A failure while the value is being set up leaves nothing to retry, so the run simply
            // ends.
            if (!values.BindHandle(10, 1)) return;
            unsigned char out[8192];
            std::uint32_t returned = 0;
            if (engine.Handle(protocol::IOCTL_ATTR_UPDATE_VALUES, kReadWrite, updateBytes.data(),
                              static_cast<std::uint32_t>(updateBytes.size()), out, 4, &returned) != 0)
                return;
            const std::uint32_t first = engine.Handle(kQuery, kReadWrite, queryBytes.data(), querySize, out, 2048, &returned);
            // Running out of memory is an allowed answer to the first call; otherwise it must name
            // the size as usual, even if keeping the reply failed.
            if (first == kErrorOutOfMemory) return;
            ASSERT_EQ(first, kErrorMoreData);
            std::uint32_t needed = 0;
            std::memcpy(&needed, out, 4);
            const std::uint32_t retried =
                engine.Handle(kQuery, kReadWrite, queryBytes.data(), querySize, out, needed, &returned);
            // Read before failures are switched off for the checks below, which need memory
            // themselves. Out of memory is then accepted from the retry only if an allocation
            // really was refused.
            const bool failed = allocator.failures() != 0;
            allocator.FailNone();
            if (retried == kErrorOutOfMemory && failed) return;
            // A reply that could not be kept is made afresh: the same answer.
            ASSERT_EQ(retried, 0u);
            ReplyBag reply(Bytes(out, out + returned));
            EXPECT_EQ(reply.Binary(u"Big"), Bytes(3000, 3));
            // Names without a value do not fail the query: the value that exists is still
            // returned, and the status alone tells that others were absent.
            EXPECT_EQ(reply.status(), absent == 0 ? kStatusSuccess : kStatusSomeAbsent);
        });
        // A lower bound on the points walked, so that the test cannot pass by hardly failing
        // anything. The longer request must pass more of them.
        EXPECT_GT(points, absent == 0 ? 3u : 5u);
    }
}

// A reply larger than what is spared between requests: the second one takes
// the first one's size in one block, and where that block or any other
// cannot be had, each call still ends in its answer or out of memory, and a
// retry answered is the values whole.
TEST(KeptReplyMemory, EveryAllocationFailureAroundAReplyTooLargeToSpare) {
    constexpr std::uint32_t kValues = 20;
    const Bytes value(60000, 7);
    const std::uint32_t txn = TransactionIdOf(FileIdentity{0, 1, 0});
    Request update;
    update.String(u"$ClientName", u"c").Dword(u"$FileHandle", 10).Dword(u"$TxnId", txn);
    Request query;
    query.String(u"$ClientName", u"c").Dword(u"$TxnId", txn).Dword(u"$FileHandle", 10);
    query.Dword(u"$QueryFlags", 0).Dword(u"$NumAttrs", kValues);
    std::vector<std::u16string> names;
    for (char16_t n = 0; n < kValues; ++n) {
        names.push_back(std::u16string(u"Big") + char16_t(u'A' + n));
        update.Binary(names.back(), value);
        query.Byte(names.back(), 1);
    }
    update.Dword(u"$UpdateFlags", 0);
    const Bytes updateBytes = update.bytes(), queryBytes = query.bytes();
    ASSERT_GT(kValues * value.size(), refdriver::KeptReply::kMostSparedBytes);
    const auto querySize = static_cast<std::uint32_t>(queryBytes.size());
    std::vector<unsigned char> out(kValues * value.size() + 65536);
    const std::uint64_t points = WalkAllocationFailures([&](FaultAllocator& allocator) {
        MemoryValueStore values;
        MemoryDefinitionStore definitions;
        Engine engine(values, definitions);
        std::uint32_t returned = 0;
        if (!values.BindHandle(10, 1)) return;
        if (engine.Handle(protocol::IOCTL_ATTR_UPDATE_VALUES, kReadWrite, updateBytes.data(),
                          static_cast<std::uint32_t>(updateBytes.size()), out.data(), 4, &returned) != 0)
            return;
        std::size_t secondRound = 0;
        std::vector<Bytes> replies;
        for (int round = 0; round < 2; ++round) {
            secondRound = allocator.sizes().size();
            const std::uint32_t first = engine.Handle(kQuery, kReadWrite, queryBytes.data(), querySize, out.data(),
                                                      2048, &returned);
            if (first == kErrorOutOfMemory) continue;
            ASSERT_EQ(first, kErrorMoreData);
            std::uint32_t needed = 0;
            std::memcpy(&needed, out.data(), 4);
            const std::uint32_t retried =
                engine.Handle(kQuery, kReadWrite, queryBytes.data(), querySize, out.data(), needed, &returned);
            if (retried == kErrorOutOfMemory) continue;
            ASSERT_EQ(retried, 0u);
            replies.emplace_back(out.data(), out.data() + returned);
        }
        const bool failed = allocator.failures() != 0;
        allocator.FailNone();
        for (const Bytes& bytes : replies) {
            ReplyBag reply(bytes);
            ASSERT_EQ(reply.status(), kStatusSuccess);
            for (const std::u16string& name : names) EXPECT_EQ(reply.Binary(name), value);
        }
        if (!failed) {
            EXPECT_EQ(replies.size(), 2u);
        }
        // Where nothing failed, the second reply's memory was one block.
        if (!failed) {
            std::size_t growths = 0;
            for (std::size_t i = secondRound; i < allocator.sizes().size(); ++i)
                growths += allocator.sizes()[i] > 65536 && allocator.sizes()[i] < refdriver::KeptReply::kMostSparedBytes;
            EXPECT_EQ(growths, 0u);
        }
    });
    EXPECT_GT(points, 10u);
}

}  // namespace
}  // namespace attrclient::refdriver::testing
