// Two writers of one value name of one file at once, one small value (its
// attribute holds it) and one large (a row the attribute refers to), or two
// large ones (each replacing the row in place when it can), each through a
// driver of its own: afterwards the value is exactly one of the two.
//
// The writers are made by a DriverKind, so the same rounds can be run through
// any way of reaching the driver; ATTRCLIENT_TEST_ROUNDS makes them fewer
// (under valgrind).
#if !defined(_WIN32)

#include "refdriver/posix/posix_driver.h"
#include "refdriver_linux_store_fixture.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

namespace attrclient::refdriver::testing {
namespace {

// A writer's own way to the driver: writes one binary value, reads it back.
class ValueClient {
public:
    virtual ~ValueClient() = default;
    virtual std::uint32_t Write(int fd, std::u16string_view name, const Bytes& bytes) = 0;
    virtual std::string Read(int fd, std::u16string_view name) = 0;
};

// The builtin device's driver: one PosixDriver per device handle, in process.
class BuiltinClient final : public ValueClient {
public:
    std::uint32_t Write(int fd, std::u16string_view name, const Bytes& bytes) override {
        Request request;
        request.Binary(name, bytes);
        request.String(u"$ClientName", u"tests").Dword(u"$FileHandle", static_cast<std::uint32_t>(fd));
        request.Dword(u"$TxnId", TransactionOfDescriptor(fd)).Dword(u"$UpdateFlags", 0);
        const Bytes input = request.bytes();
        std::uint32_t status = 0xDEADBEEF, returned = 0;
        const std::uint32_t error =
            driver_.Handle(protocol::IOCTL_ATTR_UPDATE_VALUES, kReadWrite, input.data(),
                           static_cast<std::uint32_t>(input.size()), &status, sizeof status, &returned);
        return error == 0 ? status : 0xDEADBEEF;
    }
    std::string Read(int fd, std::u16string_view name) override {
        Request request;
        request.String(u"$ClientName", u"tests").Dword(u"$TxnId", TransactionOfDescriptor(fd));
        request.Dword(u"$FileHandle", static_cast<std::uint32_t>(fd)).Dword(u"$QueryFlags", 0);
        request.Dword(u"$NumAttrs", 1).Byte(name, 1);
        const Bytes input = request.bytes();
        Bytes output(70000);
        std::uint32_t returned = 0;
        const std::uint32_t error =
            driver_.Handle(protocol::IOCTL_ATTR_QUERY_VALUES, kReadWrite, input.data(),
                           static_cast<std::uint32_t>(input.size()), output.data(),
                           static_cast<std::uint32_t>(output.size()), &returned);
        if (error != 0) return "error " + std::to_string(error);
        output.resize(returned);
        ReplyBag reply(output);
        if (reply.status() != kStatusSuccess) return "status " + std::to_string(reply.status());
        return AsText(reply.Binary(name));
    }

private:
    posix::PosixDriver driver_;
};

struct DriverKind {
    const char* name;
    std::function<std::unique_ptr<ValueClient>()> make;
};
void PrintTo(const DriverKind& kind, std::ostream* out) { *out << kind.name; }

// The values a writer writes, one a round.
using ValueOfRound = Bytes (*)(int round);
Bytes SmallValue(int round) { return Tagged(16 + round % 7, static_cast<unsigned char>(round)); }
// Sizes from 3,000 to 7,999 bytes in a scattered order, so that values the
// attribute holds and rows alike come early, however few the rounds.
Bytes LargeValue(int round) { return Tagged(3000 + round * 37 % 5000, static_cast<unsigned char>(round)); }
// Always rows, each written in place of the one before when the attribute
// still refers to it; tagged apart from LargeValue's.
Bytes OtherLargeValue(int round) { return Tagged(6000 + round * 53 % 3000, static_cast<unsigned char>(~round)); }

struct WriterPair {
    const char* name;
    ValueOfRound first;
    ValueOfRound second;
};
void PrintTo(const WriterPair& pair, std::ostream* out) { *out << pair.name; }

class StoreConcurrencyTest : public ::testing::TestWithParam<std::tuple<DriverKind, WriterPair>> {
protected:
    void SetUp() override { setenv("ATTRCLIENT_STORE", (folder_.path() / "store").c_str(), 1); }
    void TearDown() override { unsetenv("ATTRCLIENT_STORE"); }

    TempFolder folder_;
};

TEST_P(StoreConcurrencyTest, TwoWritersOfOneNameLeaveExactlyOneOfTheirValues) {
    const auto& [kind, pair] = GetParam();
    const int rounds = RoundsOr(2000);
    // Each writer has a descriptor of its own, as two processes would.
    const int mine = folder_.Open("data");
    const int theirs = folder_.Open("data");
    std::unique_ptr<ValueClient> myWriter = kind.make();
    std::unique_ptr<ValueClient> theirWriter = kind.make();
    std::barrier together(2);
    std::atomic<int> failed{0};
    int lost = 0;
    std::string firstLoss;

    std::thread other([&] {
        for (int round = 0; round < rounds; ++round) {
            together.arrive_and_wait();
            if (theirWriter->Write(theirs, u"V", pair.second(round)) != kStatusSuccess) ++failed;
            together.arrive_and_wait();
            together.arrive_and_wait();
        }
    });
    for (int round = 0; round < rounds; ++round) {
        together.arrive_and_wait();
        if (myWriter->Write(mine, u"V", pair.first(round)) != kStatusSuccess) ++failed;
        together.arrive_and_wait();
        const std::string found = myWriter->Read(mine, u"V");
        if (found != AsText(pair.first(round)) && found != AsText(pair.second(round))) {
            if (lost++ == 0) firstLoss = "round " + std::to_string(round) + ": " + found.substr(0, 40);
        }
        together.arrive_and_wait();
    }
    other.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(lost, 0) << firstLoss;
    // What the rounds left behind is at most the last value's row, once reclaimed.
    FileIdentity identity;
    posix::Database database;
    posix::XattrValueStore values(0, database);
    ASSERT_EQ(values.Identify(static_cast<std::uint32_t>(mine), &identity), StoreStatus::Ok);
    ASSERT_EQ(values.ReclaimRowsOf(static_cast<std::uint32_t>(mine), identity), StoreStatus::Ok);
    EXPECT_LE(ValueRows(folder_.path() / "store"), 1);
    EXPECT_EQ(IntegrityOf(folder_.path() / "store"), "ok");
    close(mine);
    close(theirs);
}

// Runs a removal through another store once, at one step of a write.
class RemoveAtStep final : public posix::IStepHook {
public:
    RemoveAtStep(posix::StoreStep step, LinuxDriver& remover, int fd) : step_(step), remover_(remover), fd_(fd) {}
    StoreStatus At(posix::StoreStep step) override {
        if (step == step_ && !done_) {
            done_ = true;
            remover_.Remove(fd_, u"V");
        }
        return StoreStatus::Ok;
    }

private:
    posix::StoreStep step_;
    LinuxDriver& remover_;
    int fd_;
    bool done_ = false;
};

// Stops a removal after its attribute went, before its row does, as a crash would.
class StopAfterAttributeRemoved final : public posix::IStepHook {
public:
    StoreStatus At(posix::StoreStep step) override {
        return step == posix::StoreStep::AttributeRemoved ? StoreStatus::Failed : StoreStatus::Ok;
    }
};

// A removal between a writer's read of the reference and its update in
// place, or after the update's commit: the removed value never reads again,
// whatever the writer's update did to the row.
TEST(StoreRemovalRaceTest, ARemovalRacingAnUpdateInPlaceNeverBringsTheRemovedValueBack) {
    struct Case {
        const char* what;
        posix::StoreStep at;
        bool removalStopped;  // the removal's row is left, an orphan
        bool writeWins;       // the write came after the whole removal
    };
    const Case cases[] = {
        {"removed, row and all, before the update", posix::StoreStep::ReferencesRead, false, true},
        {"attribute removed before the update, row left", posix::StoreStep::ReferencesRead, true, false},
        {"removed after the update's commit", posix::StoreStep::RowsCommitted, false, false},
        {"attribute removed after the update's commit, row left", posix::StoreStep::RowsCommitted, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        setenv("ATTRCLIENT_STORE", (folder.path() / "store").c_str(), 1);
        const int fd = folder.Open("data");
        LinuxDriver writer, remover;
        Request old;
        old.Binary(u"V", Tagged(6000, 'o'));
        ASSERT_EQ(writer.Update(fd, old), kStatusSuccess);
        const std::string reference = RawAttribute(fd, "user.attrclient.tests.V");
        ASSERT_EQ(reference.size(), posix::kReferenceBytes);

        StopAfterAttributeRemoved stop;
        if (c.removalStopped) remover.values().SetStepHook(&stop);
        RemoveAtStep removal(c.at, remover, fd);
        writer.values().SetStepHook(&removal);
        Request update;
        update.Binary(u"V", Tagged(7000, 'n'));
        EXPECT_EQ(writer.Update(fd, update), kStatusSuccess);
        writer.values().SetStepHook(nullptr);
        ASSERT_EQ(RawAttribute(fd, "user.attrclient.tests.V") == "absent", !c.writeWins) << "the removal ran";

        const std::string expected = c.writeWins ? AsText(Tagged(7000, 'n')) : "absent";
        EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"V"), expected);
        // Garbage goes without bringing anything back, and the name's next
        // value is a row of its own.
        FileIdentity identity;
        ASSERT_EQ(writer.values().Identify(static_cast<std::uint32_t>(fd), &identity), StoreStatus::Ok);
        ASSERT_EQ(writer.values().ReclaimRowsOf(static_cast<std::uint32_t>(fd), identity), StoreStatus::Ok);
        EXPECT_EQ(ValueRows(folder.path() / "store"), c.writeWins ? 1 : 0);
        EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"V"), expected);
        if (!c.writeWins) {
            Request next;
            next.Binary(u"V", Tagged(6500, 'x'));
            ASSERT_EQ(writer.Update(fd, next), kStatusSuccess);
            EXPECT_NE(RawAttribute(fd, "user.attrclient.tests.V"), reference);
            EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"V"), AsText(Tagged(6500, 'x')));
        }
        EXPECT_EQ(IntegrityOf(folder.path() / "store"), "ok");
        close(fd);
        unsetenv("ATTRCLIENT_STORE");
    }
}

// Runs something once, at one step of a write or removal.
class RunAtStep final : public posix::IStepHook {
public:
    RunAtStep(posix::StoreStep step, std::function<void()> run) : step_(step), run_(std::move(run)) {}
    StoreStatus At(posix::StoreStep step) override {
        if (step == step_ && run_) std::exchange(run_, nullptr)();
        return StoreStatus::Ok;
    }

private:
    posix::StoreStep step_;
    std::function<void()> run_;
};

// Three clients of one store on a file whose attribute room is full but for
// a small value: W2 writes a large value (kept by identity, marked by its
// attribute), W3 a small one in its attribute after W2 began, and a removal
// runs; one of them is held between two of its steps while the other two run
// one after the other. The value afterwards is one that some order of the
// three leaves in which each takes effect within its own span: never W2's
// once all of W3 came after all of W2, never absent once W3 came after the
// whole removal.
TEST(StoreKeyedRaceTest, AValueKeptByIdentityNeverOutlivesALaterWriteOrRemoval) {
    enum Held { kWriterBeforeItsMark, kRemovalAfterItsAttribute };
    struct Case {
        const char* what;
        Held held;
        bool removalFirst;  // inside the held span: the removal, then W3 (else W3, then the removal)
        std::set<std::string> allowed;  // W2, W3 or absent
    } const cases[] = {
        {"W2 held before its mark; W3, then the removal", kWriterBeforeItsMark, false, {"W2", "absent"}},
        {"W2 held before its mark; the removal, then W3", kWriterBeforeItsMark, true, {"W2", "W3"}},
        {"the removal held after its attribute went; W2, then W3", kRemovalAfterItsAttribute, false,
         {"W3", "absent"}},
    };
    const Bytes w2 = Tagged(6000, '2'), w3 = Tagged(8, '3');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        setenv("ATTRCLIENT_STORE", (folder.path() / "store").c_str(), 1);
        const int fd = folder.Open("data");
        LinuxDriver first, second, third, remover;
        Request older;
        older.Binary(u"V", Tagged(8, '1'));
        ASSERT_EQ(first.Update(fd, older), kStatusSuccess);
        ASSERT_TRUE(FillAttributeRoomBut(fd, "user.attrclient.tests.W", 16));
        Request writeW2, writeW3;
        writeW2.Binary(u"V", w2);
        writeW3.Binary(u"V", w3);
        std::uint32_t w3Status = 0xDEADBEEF, removalStatus = 0xDEADBEEF, w2Status = 0xDEADBEEF;
        if (c.held == kWriterBeforeItsMark) {
            RunAtStep between(posix::StoreStep::KeyedRowsCommitted, [&] {
                if (c.removalFirst) removalStatus = remover.Remove(fd, u"V");
                w3Status = third.Update(fd, writeW3);
                if (!c.removalFirst) removalStatus = remover.Remove(fd, u"V");
            });
            second.values().SetStepHook(&between);
            w2Status = second.Update(fd, writeW2);
            second.values().SetStepHook(nullptr);
        } else {
            RunAtStep between(posix::StoreStep::AttributeRemoved, [&] {
                w2Status = second.Update(fd, writeW2);
                ASSERT_EQ(RawAttribute(fd, "user.attrclient.tests.V").size(), posix::kKeyedMarkBytes);
                w3Status = third.Update(fd, writeW3);
            });
            remover.values().SetStepHook(&between);
            removalStatus = remover.Remove(fd, u"V");
            remover.values().SetStepHook(nullptr);
        }
        EXPECT_EQ(w2Status, kStatusSuccess);
        EXPECT_EQ(w3Status, kStatusSuccess);
        EXPECT_EQ(removalStatus, kStatusSuccess);
        const std::string found = LinuxDriver().ReadBinary(fd, u"V");
        const std::string named = found == AsText(w2) ? "W2" : found == AsText(w3) ? "W3" : found;
        EXPECT_EQ(c.allowed.count(named), 1u) << "found " << named;
        // Gone for good once removed: nothing older comes back.
        ASSERT_EQ(first.Remove(fd, u"V"), kStatusSuccess);
        EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"V"), "absent");
        EXPECT_EQ(IntegrityOf(folder.path() / "store"), "ok");
        close(fd);
        unsetenv("ATTRCLIENT_STORE");
    }
}

// The garbage tests' writes: writer `w`'s write of `round`, one of four names,
// its value alternating between a row and the attribute.
Request GarbageWrite(int w, int round) {
    constexpr std::u16string_view kNames[] = {u"A", u"B", u"C", u"D"};
    Request request;
    request.Binary(kNames[(round + w) % 4], round % 3 == 0 ? SmallValue(round) : LargeValue(round + w));
    return request;
}

// How many of those names end as rows: their attribute a reference.
long long LiveRowsOf(const TempFolder& folder) {
    const int fd = folder.Open("data");
    long long live = 0;
    for (const char* name : {"user.attrclient.tests.A", "user.attrclient.tests.B", "user.attrclient.tests.C",
                             "user.attrclient.tests.D"})
        if (RawAttribute(fd, name).size() == posix::kReferenceBytes) ++live;
    close(fd);
    return live;
}

// Sixteen writers of a few names of one file, each through a driver of its
// own, with values that alternate between rows and the attribute (so that
// writers race to turn attributes away from rows): what the race leaves
// behind, with no reclaim asked for, stays near what is live.
TEST(StoreGarbageRaceTest, SixteenWritersLeaveLittleMoreGarbageThanLiveRows) {
    TempFolder folder;
    setenv("ATTRCLIENT_STORE", (folder.path() / "store").c_str(), 1);
    constexpr int kWriters = 16;
    const int rounds = std::min(40, RoundsOr(40));
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const int fd = folder.Open("data");
            LinuxDriver driver;
            for (int round = 0; round < rounds; ++round) {
                Request request = GarbageWrite(w, round);
                if (driver.Update(fd, request) != kStatusSuccess) ++failed;
            }
            close(fd);
        });
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(failed.load(), 0);
    const long long live = LiveRowsOf(folder);
    const long long rows = ValueRows(folder.path() / "store");
    // Rows the last writes let go of wait for their drivers' next write, and
    // each driver's periodic check comes round every 64 writes of rows.
    constexpr long long kSlack = 2 * kWriters;
    EXPECT_LE(rows - live, live + kSlack) << rows << " rows, " << live << " live";
    EXPECT_EQ(IntegrityOf(folder.path() / "store"), "ok");
    unsetenv("ATTRCLIENT_STORE");
}

// The same writes, one writer after another: the order a slow or unfair
// scheduler comes near, where no writer meets another. Values that move into
// their attribute leave their rows to no one; each name's next move out finds
// such a row and reclaims it, so none piles up however the writers ran.
TEST(StoreGarbageRaceTest, WritersOneAfterAnotherLeaveAtMostOneRowAName) {
    TempFolder folder;
    setenv("ATTRCLIENT_STORE", (folder.path() / "store").c_str(), 1);
    constexpr int kWriters = 16;
    // Fewer writes of rows than a driver's periodic check needs (64).
    constexpr int kRounds = 40;
    for (int w = 0; w < kWriters; ++w) {
        const int fd = folder.Open("data");
        LinuxDriver driver;
        for (int round = 0; round < kRounds; ++round) {
            Request request = GarbageWrite(w, round);
            ASSERT_EQ(driver.Update(fd, request), kStatusSuccess);
        }
        close(fd);
    }
    const long long live = LiveRowsOf(folder);
    // Rows that references name (a value the full attribute room displaced
    // keeps a row by identity, one a name, besides).
    const long long rows = StoreNumber(folder.path() / "store", "SELECT count(*) FROM held_value");
    EXPECT_GE(live, 1) << "some values end as rows";
    // Each name's live row, or the one row its last move into the attribute left.
    EXPECT_LE(rows, 4) << rows << " rows, " << live << " live";
    EXPECT_GE(rows, live);
    EXPECT_EQ(IntegrityOf(folder.path() / "store"), "ok");
    unsetenv("ATTRCLIENT_STORE");
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, StoreConcurrencyTest,
    ::testing::Combine(::testing::Values(DriverKind{"Builtin", [] { return std::make_unique<BuiltinClient>(); }}),
                       ::testing::Values(WriterPair{"SmallAndLarge", SmallValue, LargeValue},
                                         WriterPair{"LargeAndLarge", LargeValue, OtherLargeValue})),
    [](const ::testing::TestParamInfo<std::tuple<DriverKind, WriterPair>>& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
