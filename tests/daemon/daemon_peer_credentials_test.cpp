// Whose rights a root daemon serves a connection with: those the connecting
// process had when it connected, every group of them, and nothing a
// descriptor or a later exec of a setuid program brings along.
#include "daemon_harness.h"
#include "library_calls.h"
#include "support/bag_test_helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace daemon_test {
namespace {

using attrclient::NameBag;
using attrclient::testing::Bytes;
using attrclient::testing::Snapshot;
using attrclient::testing::TestName;

constexpr std::uint32_t kOpenFile = 0x226000;
constexpr std::uint32_t kQueryValues = 0x226004;
constexpr std::uint32_t kUpdateValues = 0x22A008;
constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;
const std::string kLongClient(300, 'k');

class PeerCredentials : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IsRoot()) GTEST_SKIP() << "needs root: makes accounts and groups and runs a root daemon";
    }
    void TearDown() override {
        unsetenv("ATTRCLIENT_DEVICE");
        if (daemon_) {
            EXPECT_EQ(daemon_->Stop(), 0) << daemon_->LogText();
        }
    }
    void StartDaemon() {
        daemon_ = std::make_unique<Daemon>(socket_, folder_.Path("store"), folder_.Path("log"),
                                           DaemonSetup{{"--mode", "0666"}});
        ASSERT_TRUE(daemon_->Up()) << daemon_->LogText();
        setenv("ATTRCLIENT_DEVICE", ("unix:" + socket_).c_str(), 1);
    }

    TempFolder folder_;
    const std::string socket_ = folder_.Path("driver.sock");
    std::unique_ptr<Daemon> daemon_;
};

TEST_F(PeerCredentials, EveryGroupCountsAlsoPastTheSixtyFourth) {
    // A file that grants everyone reading but its group nothing: a member
    // whose later groups were dropped would read it as anyone else.
    TestGroups groups("g", 70);
    ASSERT_TRUE(groups.made()) << "groupadd failed";
    TestUser member("m", groups.List());
    ASSERT_TRUE(member.made()) << "useradd failed";
    StartDaemon();
    const std::string path = folder_.Path("denied-to-group");
    std::ofstream(path) << "content\n";
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(UpdateText(fd, "Secret", "not for the group"), ATTR_S_OK);
        close(fd);
    }
    ASSERT_EQ(chown(path.c_str(), 0, groups.gid(69)), 0);
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    const int theCase = RunAs(member, [&] {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) close(fd);
        return getgroups(0, nullptr) > 64 && fd < 0 && errno == EACCES ? 0 : 1;
    });
    ASSERT_EQ(theCase, 0) << "the member has more than 64 groups, and the kernel refuses it the file";
    // A descriptor root opened, inherited as from a setuid program, so that
    // only the daemon's check stands between the member and the value.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int read = RunAs(member, [&] {
        std::optional<std::string> text;
        const ResultCode r = QueryText(fd, "Secret", &text);
        if (r >= 0 && text) return 1;
        return r == static_cast<ResultCode>(0xD0000022u) ? 0 : 9;
    });
    close(fd);
    EXPECT_EQ(read, 0) << "refused as the kernel refuses the member: its 70th group is the file's";
}

// Installed setuid root: opens root's file as descriptor 5, sends the frames
// of argv[2] as they are on the connection its caller made (descriptor 3),
// and copies each answer to standard output.
constexpr char kStandIn[] = R"(#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
static int whole(int fd, char* p, unsigned long n, int out) {
    while (n > 0) {
        long k = out ? write(fd, p, n) : read(fd, p, n);
        if (k <= 0) return -1;
        p += k;
        n -= (unsigned long)k;
    }
    return 0;
}
static char body[1 << 20];
int main(int argc, char** argv) {
    unsigned int header[3], answer[2];
    if (argc != 3 || geteuid() != 0) return 100;
    int file = open(argv[1], O_RDONLY);
    if (file < 0 || dup2(file, 5) != 5) return 101;
    FILE* frames = fopen(argv[2], "rb");
    if (frames == NULL) return 102;
    while (fread(header, 4, 3, frames) == 3) {
        if (header[1] > sizeof body || fread(body, 1, header[1], frames) != header[1]) return 103;
        if (whole(3, (char*)header, 12, 1) || whole(3, body, header[1], 1)) return 104;
        if (whole(3, (char*)answer, 8, 0) || answer[1] > sizeof body || whole(3, body, answer[1], 0)) return 105;
        if (whole(1, (char*)answer, 8, 1) || whole(1, body, answer[1], 1)) return 106;
    }
    return 0;
}
)";

void Put(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void AddFrame(Bytes& frames, std::uint32_t code, const Bytes& input, std::uint32_t offered) {
    Put(frames, code);
    Put(frames, static_cast<std::uint32_t>(input.size()));
    Put(frames, offered);
    frames.insert(frames.end(), input.begin(), input.end());
}

void SetString(NameBag& bag, std::u16string_view name, const std::string& text) {
    const std::u16string units(text.begin(), text.end());
    TestName n(name);
    ASSERT_EQ(bag.SetString(n, reinterpret_cast<const attrclient::char16*>(units.data()),
                            static_cast<std::uint32_t>(units.size() * 2)),
              0);
}

void SetDword(NameBag& bag, std::u16string_view name, std::uint32_t value) {
    TestName n(name);
    ASSERT_EQ(bag.SetDword(n, value), 0);
}

// A query of Secret and an update planting Planted, of `client` on handle 5.
Bytes Requests(const std::string& client, std::uint32_t transaction) {
    Bytes frames;
    NameBag query;
    SetString(query, u"$ClientName", client);
    SetDword(query, u"$TxnId", transaction);
    SetDword(query, u"$FileHandle", 5);
    SetDword(query, u"$QueryFlags", 0);
    SetDword(query, u"$NumAttrs", 1);
    SetDword(query, u"Secret", 0);
    AddFrame(frames, kQueryValues, Snapshot(query), 65536);
    NameBag update;
    SetString(update, u"$ClientName", client);
    SetDword(update, u"$TxnId", transaction);
    SetDword(update, u"$FileHandle", 5);
    SetDword(update, u"$UpdateFlags", 0);
    SetString(update, u"Planted", "user's");
    AddFrame(frames, kUpdateValues, Snapshot(update), 4);
    return frames;
}

// What the stand-in's two calls were answered: the query's status and
// whether Secret came with it, the update's status.
struct Answers {
    std::uint32_t queryStatus = 0xFFFFFFFF;
    bool secretRead = false;
    std::uint32_t updateStatus = 0xFFFFFFFF;
};

Answers ReadAnswers(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Answers answers;
    std::size_t at = 0;
    auto next = [&](Bytes* body) {
        std::uint32_t head[2] = {};
        if (all.size() < at + 8) return false;
        std::memcpy(head, all.data() + at, 8);
        if (head[0] != 0 || all.size() < at + 8 + head[1]) return false;
        body->assign(all.begin() + static_cast<long>(at + 8), all.begin() + static_cast<long>(at + 8 + head[1]));
        at += 8 + head[1];
        return true;
    };
    Bytes body;
    if (next(&body)) {
        NameBag reply;
        if (reply.Deserialize(body.data(), static_cast<std::uint32_t>(body.size())) == 0) {
            TestName status(u"$ReturnCode"), secret(u"Secret");
            reply.GetDword(status, &answers.queryStatus);
            std::uint32_t size = 0;
            answers.secretRead = reply.GetString(secret, nullptr, &size) != attrclient::kNotFound;
        }
    }
    if (next(&body) && body.size() == 4) std::memcpy(&answers.updateStatus, body.data(), 4);
    return answers;
}

TEST_F(PeerCredentials, ASetuidProgramRunOnAUsersConnectionActsWithTheUsersRights) {
    TestUser user("s");
    ASSERT_TRUE(user.made()) << "useradd failed";
    StartDaemon();
    SetuidProgram standIn(folder_.Path("stand-in"), kStandIn);
    ASSERT_TRUE(standIn.made()) << "cc failed";
    // Root's 0600 file, with a value in its attribute and one kept by identity.
    const std::string path = folder_.Path("root-only");
    std::ofstream(path) << "content\n";
    std::uint32_t transaction = 0;
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(UpdateText(fd, "Secret", "inline secret"), ATTR_S_OK);
        ASSERT_EQ(UpdateText(fd, "Secret", "kept secret", kLongClient), ATTR_S_OK);
        RawConnection root(socket_);
        ASSERT_EQ(root.Open(3), 0);
        Bytes handle;
        Put(handle, static_cast<std::uint32_t>(fd));
        std::vector<unsigned char> answer;
        ASSERT_EQ(root.Call(kOpenFile, handle, 4, &answer), 0);
        ASSERT_EQ(answer.size(), 4u);
        std::memcpy(&transaction, answer.data(), 4);
        close(fd);
    }
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);

    const struct {
        const char* what;
        std::string client;
    } cases[] = {{"in its attribute", kClient}, {"kept by identity", kLongClient}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string frames = folder_.Path("frames");
        const Bytes requests = Requests(c.client, transaction);
        std::ofstream(frames, std::ios::binary).write(reinterpret_cast<const char*>(requests.data()),
                                                      static_cast<std::streamsize>(requests.size()));
        const std::string answersPath = folder_.Path("answers");
        const int answers = open(answersPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(answers, 0);
        // The user's process connects, then becomes the setuid program,
        // which makes the calls on that connection with root's descriptor.
        const int ran = RunAs(user, [&] {
            RawConnection connection(socket_);
            if (connection.Open(3) != 0) return 120;
            // The answers first: their descriptor may be 3 itself.
            if (dup2(answers, 1) != 1 || dup2(connection.fd(), 3) != 3) return 121;
            execl(standIn.path().c_str(), standIn.path().c_str(), path.c_str(), frames.c_str(),
                  static_cast<char*>(nullptr));
            return 122;
        });
        close(answers);
        ASSERT_EQ(ran, 0) << "the stand-in ran as root and was answered";
        const Answers got = ReadAnswers(answersPath);
        EXPECT_EQ(got.queryStatus, kStatusAccessDenied);
        EXPECT_FALSE(got.secretRead);
        EXPECT_EQ(got.updateStatus, kStatusAccessDenied);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::optional<std::string> planted;
        ASSERT_GE(QueryText(fd, "Planted", &planted, c.client), 0);
        close(fd);
        EXPECT_FALSE(planted) << "nothing was planted";
    }
}

}  // namespace
}  // namespace daemon_test
