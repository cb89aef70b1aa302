// Two writers of one value name of one file at once through attrdriverd, one
// small value (the attribute holds it) and one large (a database row the
// attribute refers to), each on a connection of its own: both are told
// "written", and afterwards the value is exactly one of the two.
// ATTRCLIENT_TEST_ROUNDS makes the rounds fewer (under valgrind).
#include "daemon_harness.h"
#include "library_calls.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <string>
#include <thread>

namespace daemon_test {
namespace {

int Rounds() {
    const char* setting = std::getenv("ATTRCLIENT_TEST_ROUNDS");
    const int rounds = setting != nullptr ? std::atoi(setting) : 0;
    return rounds > 0 ? rounds : 2000;
}

// A writer's own client and file object, kept for every round, so that each
// writer is one connection of the daemon's.
class Writer {
public:
    explicit Writer(int fd) {
        if (attrclient::create_client(client_) < 0) return;
        const attrclient::text name = attrclient::to_utf16(kClient);
        opened_ = client_->OpenFile(name.c_str(), reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd)),
                                    file_.put()) >= 0;
    }
    bool opened() const { return opened_; }
    ResultCode Write(const std::string& name, const std::string& text) {
        attrclient::ref<IAttrValueSet> values;
        ResultCode r = file_->Query(0, nullptr, 0, values.put());
        if (r < 0) return r;
        if ((r = e2e::SetText(values.get(), name, text)) < 0) return r;
        return file_->Update(values.get(), 0);
    }

private:
    attrclient::ref<IAttrClient> client_;
    attrclient::ref<IAttrFile> file_;
    bool opened_ = false;
};

TEST(DaemonConcurrency, TwoWritersOfOneNameNeverLoseTheValue) {
    TempFolder folder;
    const std::string socket = folder.Path("socket");
    Daemon daemon(socket, folder.Path("store"), folder.Path("log"), DaemonSetup{});
    ASSERT_TRUE(daemon.Up()) << daemon.LogText();
    setenv("ATTRCLIENT_DEVICE", ("unix:" + socket).c_str(), 1);

    // /tmp is ext4 here: about 4 KB of attributes per file, so the large
    // value (6,000 bytes as UTF-16) goes to the database.
    const int fd = open(folder.Path("file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    Writer small(fd), large(fd);
    ASSERT_TRUE(small.opened() && large.opened());

    const int rounds = Rounds();
    std::barrier start(2);
    ResultCode smallResult = 0, largeResult = 0;
    int lost = 0, refused = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string tag = std::to_string(round);
        const std::string smallText = "s" + tag;
        const std::string largeText = "l" + tag + std::string(3000, 'x');
        std::thread other([&] {
            start.arrive_and_wait();
            largeResult = large.Write("v", largeText);
        });
        start.arrive_and_wait();
        smallResult = small.Write("v", smallText);
        other.join();
        if (smallResult != ATTR_S_OK || largeResult != ATTR_S_OK) {
            ++refused;
            continue;
        }
        std::optional<std::string> now;
        const ResultCode read = QueryText(fd, "v", &now);
        if (read != ATTR_S_OK || !now || (*now != smallText && *now != largeText)) ++lost;
    }
    close(fd);
    unsetenv("ATTRCLIENT_DEVICE");
    EXPECT_EQ(refused, 0) << "writes not acknowledged, of " << rounds;
    EXPECT_EQ(lost, 0) << "rounds whose value was neither of the two written, of " << rounds;
}

}  // namespace
}  // namespace daemon_test
