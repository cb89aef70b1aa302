// A store that cannot be used says so with a status of its own and a line
// naming it, and the values of the file's own attributes are still read:
// a damaged database, and an ATTRCLIENT_STORE whose parent folder is missing.
#if !defined(_WIN32)

#include "refdriver_linux_store_fixture.h"

#include <fstream>

namespace attrclient::refdriver::testing {
namespace {

class StoreFaultTest : public ::testing::Test {
protected:
    void SetUp() override { fd_ = folder_.Open("data"); }
    void TearDown() override {
        close(fd_);
        unsetenv("ATTRCLIENT_STORE");
    }
    void UseStore(const fs::path& store) { setenv("ATTRCLIENT_STORE", store.c_str(), 1); }

    TempFolder folder_;
    int fd_ = -1;
};

TEST_F(StoreFaultTest, ADamagedDatabaseIsNamedAndTheFilesOwnValuesStillRead) {
    const fs::path store = folder_.path() / "store";
    UseStore(store);
    {
        LinuxDriver writer;
        Request request;
        request.Binary(u"Held", Tagged(6000, 'h')).Binary(u"Inline", Tagged(20, 'i'));
        ASSERT_EQ(writer.Update(fd_, request), kStatusSuccess);
    }
    // Overwritten with what no database starts with, its log and index gone.
    for (const char* companion : {"attrclient.db-wal", "attrclient.db-shm"}) fs::remove(store / companion);
    std::ofstream(store / "attrclient.db", std::ios::binary | std::ios::trunc) << std::string(8192, 'x');

    ::testing::internal::CaptureStderr();
    LinuxDriver driver;
    Request write;
    write.Binary(u"Other", Tagged(6000, 'o'));
    EXPECT_EQ(driver.Update(fd_, write), kStatusStoreDamaged);
    ReplyBag reply = driver.Query(fd_, {u"Held", u"Inline"});
    EXPECT_EQ(reply.status(), kStatusSomeAbsent) << "the reply is partial, not a failure";
    EXPECT_EQ(AsText(reply.Binary(u"Inline")), AsText(Tagged(20, 'i')));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("damaged"), std::string::npos) << logged;
    EXPECT_NE(logged.find((store / "attrclient.db").string()), std::string::npos) << logged;
}

TEST_F(StoreFaultTest, AStoreFolderWhoseParentIsMissingIsRefusedAndNothingIsMade) {
    const fs::path missing = folder_.path() / "missing";
    const fs::path store = missing / "x" / "store";
    UseStore(store);
    ::testing::internal::CaptureStderr();
    {
        LinuxDriver driver;
        Request request;
        request.Binary(u"Held", Tagged(6000, 'h')).Binary(u"Inline", Tagged(20, 'i'));
        EXPECT_EQ(driver.Update(fd_, request), kStatusObjectPathNotFound);
        EXPECT_EQ(driver.ReadBinary(fd_, u"Held"), "absent");
    }
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(missing)) << "no folder above the store is made";
    EXPECT_NE(logged.find(store.string()), std::string::npos) << logged;

    // The folder itself is made when its parent is there.
    fs::create_directories(missing / "x");
    LinuxDriver driver;
    Request request;
    request.Binary(u"Held", Tagged(6000, 'h'));
    EXPECT_EQ(driver.Update(fd_, request), kStatusSuccess);
    EXPECT_EQ(driver.ReadBinary(fd_, u"Held"), AsText(Tagged(6000, 'h')));
    EXPECT_EQ(fs::status(store).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
