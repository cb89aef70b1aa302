// Values kept by identity (a client name too long for an attribute name, a
// file whose attribute room is full) lie in the database, where no file
// system check reaches them. A real unprivileged user, through a root daemon
// and through the builtin device, reaches them exactly where the kernel lets
// it reach an attribute of the same file.
#include "daemon_harness.h"
#include "library_calls.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace daemon_test {
namespace {

// The driver's STATUS_ACCESS_DENIED as the library hands it on.
constexpr ResultCode kDriverDenied = static_cast<ResultCode>(0xD0000022u);
// No attribute name holds it: its values are kept by identity.
const std::string kLongClient(300, 'k');

enum class Device { Daemon, Builtin };
enum class Keeping { LongClient, FullRoom };
enum class Act { Read, Overwrite, Plant, Remove };

const char* NameOf(Act act) {
    switch (act) {
        case Act::Read: return "read";
        case Act::Overwrite: return "overwrite";
        case Act::Plant: return "plant";
        case Act::Remove: return "remove";
    }
    return "?";
}

std::string OctalOf(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// Fills the file's attribute room with one-byte attributes of short names,
// so that what is left holds no more than one of them.
void FillAttributeRoom(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int made = 0;
    for (; made < 4096; ++made) {
        const std::string name = "user.f" + std::to_string(made);
        if (fsetxattr(fd, name.c_str(), "1", 1, XATTR_CREATE) != 0) break;
    }
    const int error = errno;
    close(fd);
    ASSERT_LT(made, 4096) << "the file system takes attributes without end";
    ASSERT_TRUE(error == ENOSPC || error == E2BIG) << error;
}

class KeptByIdentity : public ::testing::TestWithParam<Device> {
protected:
    void SetUp() override {
        if (!IsRoot()) GTEST_SKIP() << "needs root: makes an account with useradd and runs a root daemon";
        user_ = std::make_unique<TestUser>("k");
        ASSERT_TRUE(user_->made()) << "useradd failed";
        if (GetParam() == Device::Daemon) {
            daemon_ = std::make_unique<Daemon>(folder_.Path("driver.sock"), folder_.Path("store"),
                                               folder_.Path("log"), DaemonSetup{{"--mode", "0666"}});
            ASSERT_TRUE(daemon_->Up()) << daemon_->LogText();
            setenv("ATTRCLIENT_DEVICE", ("unix:" + folder_.Path("driver.sock")).c_str(), 1);
        } else {
            // In process each user has a store of its own: root writes into
            // the user's, which is then given to the user.
            setenv("ATTRCLIENT_DEVICE", "builtin", 1);
            setenv("ATTRCLIENT_STORE", folder_.Path("userstore").c_str(), 1);
        }
    }
    void TearDown() override {
        unsetenv("ATTRCLIENT_DEVICE");
        unsetenv("ATTRCLIENT_STORE");
        if (daemon_) {
            EXPECT_EQ(daemon_->Stop(), 0) << daemon_->LogText();
        }
    }

    // After root used the builtin device: the store is the user's again.
    void GiveStoreToUser() {
        if (GetParam() != Device::Builtin) return;
        namespace fs = std::filesystem;
        const fs::path store = folder_.Path("userstore");
        std::error_code ignored;
        if (!fs::exists(store, ignored)) return;
        chown(store.c_str(), user_->uid(), user_->gid());
        for (const auto& entry : fs::directory_iterator(store, ignored))
            chown(entry.path().c_str(), user_->uid(), user_->gid());
    }

    // Root's file holding `secret` as Secret, kept by identity as `keeping`
    // says, and an attribute `user.kernel` to ask the kernel about.
    std::string MakeFile(const std::string& name, Keeping keeping, const std::string& secret, mode_t mode) {
        const std::string path = folder_.Path(name);
        std::ofstream(path) << "content\n";
        EXPECT_EQ(setxattr(path.c_str(), "user.kernel", "1", 1, 0), 0);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (keeping == Keeping::LongClient) {
            EXPECT_EQ(UpdateText(fd, "Secret", secret, kLongClient), ATTR_S_OK);
        } else {
            // A small value first, so that its name has an attribute while
            // the room fills, then one that cannot go there.
            EXPECT_EQ(UpdateText(fd, "Secret", "small"), ATTR_S_OK);
            FillAttributeRoom(path);
            EXPECT_EQ(UpdateText(fd, "Secret", secret), ATTR_S_OK);
            EXPECT_EQ(getxattr(path.c_str(), "user.attrclient.daemontest.Secret", nullptr, 0), 10)
                << "the value is kept by identity, its attribute a mark in place of the older value";
        }
        close(fd);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        GiveStoreToUser();
        return path;
    }

    // A value of the file as root reads it now, or "absent".
    std::string RootReads(const std::string& path, const std::string& name, const std::string& client) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::optional<std::string> text;
        const ResultCode r = QueryText(fd, name, &text, client);
        close(fd);
        GiveStoreToUser();
        if (r < 0) return "failed " + std::to_string(r);
        return text ? *text : "absent";
    }

    TempFolder folder_;
    std::unique_ptr<TestUser> user_;
    std::unique_ptr<Daemon> daemon_;
};

// What the user's process finds: bit 0, the device did it; bit 1, the kernel
// lets it do the same to an attribute of the file; 9, something else went wrong.
constexpr int kDeviceDid = 1;
constexpr int kKernelAllows = 2;
constexpr int kBroken = 9;

int ActAsUser(const std::string& path, int flags, Act act, const std::string& client, const std::string& secret) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return kBroken;
    char byte = 0;
    const bool kernel = act == Act::Read ? fgetxattr(fd, "user.kernel", &byte, 1) == 1
                                         : fsetxattr(fd, "user.kernel", "1", 1, XATTR_REPLACE) == 0;
    ResultCode r = ATTR_S_OK;
    std::optional<std::string> text;
    switch (act) {
        case Act::Read: r = QueryText(fd, "Secret", &text, client); break;
        case Act::Overwrite: r = UpdateText(fd, "Secret", "user's", client); break;
        case Act::Plant: r = UpdateText(fd, "Planted", "user's", client); break;
        case Act::Remove: r = RemoveValue(fd, "Secret", client); break;
    }
    close(fd);
    if (r != ATTR_S_OK && r != kDriverDenied) return kBroken;
    if (act == Act::Read && r == ATTR_S_OK && text != secret) return kBroken;
    return (r == ATTR_S_OK ? kDeviceDid : 0) | (kernel ? kKernelAllows : 0);
}

TEST_P(KeptByIdentity, AUserReachesThemExactlyWhereTheKernelLetsItReachTheFilesAttributes) {
    struct Case {
        mode_t mode;  // of root's file
        int flags;    // how the user opens it
        Act act;
        bool allowed;
    } const cases[] = {
        {0644, O_RDONLY, Act::Read, true},      {0644, O_RDONLY, Act::Overwrite, false},
        {0644, O_RDONLY, Act::Plant, false},    {0644, O_RDONLY, Act::Remove, false},
        {0602, O_WRONLY, Act::Read, false},     {0602, O_WRONLY, Act::Overwrite, true},
        {0666, O_RDWR, Act::Remove, true},
    };
    const std::string secret(3000, 'r');
    int file = 0;
    for (const Keeping keeping : {Keeping::LongClient, Keeping::FullRoom}) {
        const std::string client = keeping == Keeping::LongClient ? kLongClient : std::string(kClient);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(keeping == Keeping::LongClient ? "long client name, " : "full room, ") +
                         NameOf(c.act) + " on a file of mode " + OctalOf(c.mode));
            const std::string path = MakeFile("f" + std::to_string(file++), keeping, secret, c.mode);
            ASSERT_EQ(RootReads(path, "Secret", client), secret);
            const int found = RunAs(*user_, [&] { return ActAsUser(path, c.flags, c.act, client, secret); });
            ASSERT_NE(found, kBroken);
            ASSERT_NE(found, -1);
            EXPECT_EQ((found & kKernelAllows) != 0, c.allowed) << "the case is what it says";
            EXPECT_EQ((found & kDeviceDid) != 0, c.allowed) << "the device as the kernel";
            // What is there afterwards: the user's change where it was allowed, else root's values alone.
            const bool changed = c.allowed && c.act != Act::Read;
            const std::string expected = !changed || c.act == Act::Plant ? secret
                                         : c.act == Act::Overwrite       ? "user's"
                                                                         : "absent";
            EXPECT_EQ(RootReads(path, "Secret", client), expected);
            EXPECT_EQ(RootReads(path, "Planted", client), changed && c.act == Act::Plant ? "user's" : "absent");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, KeptByIdentity, ::testing::Values(Device::Daemon, Device::Builtin),
                         [](const ::testing::TestParamInfo<Device>& info) {
                             return info.param == Device::Daemon ? "Daemon" : "Builtin";
                         });

}  // namespace
}  // namespace daemon_test
