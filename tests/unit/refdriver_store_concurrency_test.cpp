// Two writers of one value name of one file at once, one small value (its
// attribute holds it) and one large (a row the attribute refers to), each
// through a driver of its own: afterwards the value is exactly one of the two.
//
// The writers are made by a DriverKind, so the same rounds can be run through
// any way of reaching the driver; ATTRCLIENT_TEST_ROUNDS makes them fewer
// (under valgrind).
#if !defined(_WIN32)

#include "refdriver/posix/posix_driver.h"
#include "refdriver_linux_store_fixture.h"

#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <thread>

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

class StoreConcurrencyTest : public ::testing::TestWithParam<DriverKind> {
protected:
    void SetUp() override { setenv("ATTRCLIENT_STORE", (folder_.path() / "store").c_str(), 1); }
    void TearDown() override { unsetenv("ATTRCLIENT_STORE"); }

    TempFolder folder_;
};

TEST_P(StoreConcurrencyTest, TwoWritersOfOneNameLeaveExactlyOneOfTheirValues) {
    const int rounds = RoundsOr(2000);
    // Each writer has a descriptor of its own, as two processes would.
    const int small = folder_.Open("data");
    const int large = folder_.Open("data");
    std::unique_ptr<ValueClient> smallWriter = GetParam().make();
    std::unique_ptr<ValueClient> largeWriter = GetParam().make();
    std::barrier together(2);
    std::atomic<int> failed{0};
    int lost = 0;
    std::string firstLoss;

    auto smallValue = [](int round) { return Tagged(16 + round % 7, static_cast<unsigned char>(round)); };
    // Sizes from 3,000 to 7,999 bytes in a scattered order, so that values the
    // attribute holds and rows alike come early, however few the rounds.
    auto largeValue = [](int round) { return Tagged(3000 + round * 37 % 5000, static_cast<unsigned char>(round)); };
    std::thread other([&] {
        for (int round = 0; round < rounds; ++round) {
            together.arrive_and_wait();
            if (largeWriter->Write(large, u"V", largeValue(round)) != kStatusSuccess) ++failed;
            together.arrive_and_wait();
            together.arrive_and_wait();
        }
    });
    for (int round = 0; round < rounds; ++round) {
        together.arrive_and_wait();
        if (smallWriter->Write(small, u"V", smallValue(round)) != kStatusSuccess) ++failed;
        together.arrive_and_wait();
        const std::string found = smallWriter->Read(small, u"V");
        if (found != AsText(smallValue(round)) && found != AsText(largeValue(round))) {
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
    ASSERT_EQ(values.Identify(static_cast<std::uint32_t>(small), &identity), StoreStatus::Ok);
    ASSERT_EQ(values.ReclaimRowsOf(static_cast<std::uint32_t>(small), identity), StoreStatus::Ok);
    EXPECT_LE(ValueRows(folder_.path() / "store"), 1);
    EXPECT_EQ(IntegrityOf(folder_.path() / "store"), "ok");
    close(small);
    close(large);
}

INSTANTIATE_TEST_SUITE_P(Drivers, StoreConcurrencyTest,
                         ::testing::Values(DriverKind{"Builtin", [] { return std::make_unique<BuiltinClient>(); }}),
                         [](const ::testing::TestParamInfo<DriverKind>& info) { return info.param.name; });

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
