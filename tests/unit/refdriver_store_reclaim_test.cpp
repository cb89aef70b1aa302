// The reclaim pass over the files a store has rows for: a deleted file's rows
// go, however few files are made after it; a file that is still there, under
// another name or another link, keeps every value; without the right to open
// files by handle nothing is reclaimed, and the report says why.
#if !defined(_WIN32)

#include "refdriver/posix/deleted_file_reclaim.h"
#include "refdriver/posix/kernel_file_handle.h"
#include "refdriver/posix/mount_of_volume.h"
#include "refdriver_linux_store_fixture.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace attrclient::refdriver::testing {
namespace {

// Values of this client cannot have an attribute (the name would pass 255
// bytes), so they are kept by the file's identity.
const std::u16string kKeyedClient(250, u'k');

class ReclaimPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ATTRCLIENT_STORE", store().c_str(), 1);
        driver_ = std::make_unique<LinuxDriver>();
    }
    void TearDown() override { unsetenv("ATTRCLIENT_STORE"); }

    fs::path store() const { return folder_.path() / "store"; }

    // A file of the folder with one value held by reference and one kept by
    // identity; closed again.
    FileIdentity MakeFile(const std::string& name, unsigned char tag) {
        const int fd = folder_.Open(name);
        Request held, keyed;
        held.Binary(u"Held", Tagged(6000, tag));
        keyed.Binary(u"Keyed", Tagged(20, tag));
        EXPECT_EQ(driver_->Update(fd, held), kStatusSuccess);
        EXPECT_EQ(driver_->Update(fd, keyed, 0, kKeyedClient), kStatusSuccess);
        FileIdentity identity;
        EXPECT_EQ(driver_->values().Identify(static_cast<std::uint32_t>(fd), &identity), StoreStatus::Ok);
        close(fd);
        return identity;
    }

    long long RowsOf(const FileIdentity& file) const {
        const std::string where = " WHERE file = " + std::to_string(static_cast<long long>(file.file)) +
                                  " AND guard = " + std::to_string(static_cast<long long>(file.guard));
        return StoreNumber(store(), ("SELECT (SELECT count(*) FROM held_value" + where +
                                     ") + (SELECT count(*) FROM keyed_value" + where + ")")
                                        .c_str());
    }

    // Both values of a file as a fresh driver reads them, "held/keyed".
    std::string ValuesOf(const std::string& name) {
        const int fd = open((folder_.path() / name).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << name;
        LinuxDriver reader;
        std::string held = reader.ReadBinary(fd, u"Held");
        ReplyBag keyed = reader.Query(fd, {u"Keyed"}, 0, kKeyedClient);
        const Bytes bytes = keyed.status() == kStatusSuccess ? keyed.Binary(u"Keyed") : Bytes{};
        close(fd);
        return (held.size() == 6000 ? held.substr(0, 1) + "*6000" : held) + "/" +
               (bytes.size() == 20 ? std::string(1, static_cast<char>(bytes[0])) + "*20" : "absent");
    }

    // Skips where the folder's file system is not one whose handles the pass trusts.
    bool PassCanTell() {
        const int fd = folder_.Open("probe");
        struct stat st {};
        posix::KernelFileHandle handle;
        const bool has = fstat(fd, &st) == 0 && posix::HandleOfDescriptor(fd, &handle) == 0;
        close(fd);
        if (!has) return false;
        const int mount = posix::OpenMountOf(st.st_dev, handle.fileSystem);
        if (mount < 0) return false;
        close(mount);
        return true;
    }

    TempFolder folder_;
    std::unique_ptr<LinuxDriver> driver_;
};

TEST_F(ReclaimPassTest, RowsOfADeletedFileGoAndEveryLiveValueStays) {
    if (geteuid() != 0) GTEST_SKIP() << "opening files by handle needs CAP_DAC_READ_SEARCH (root)";
    if (!PassCanTell()) GTEST_SKIP() << "the temporary folder's file system gives no handles the pass trusts";
    const FileIdentity deleted = MakeFile("deleted", 'd');
    const FileIdentity live = MakeFile("live", 'l');
    const FileIdentity renamed = MakeFile("renamed", 'r');
    const FileIdentity linked = MakeFile("linked", 'h');
    // A value of the live file that moved back into its attribute leaves a
    // row nothing refers to.
    {
        const int fd = open((folder_.path() / "live").c_str(), O_RDWR | O_CLOEXEC);
        Request large, small;
        large.Binary(u"Shrunk", Tagged(6000, 's'));
        small.Binary(u"Shrunk", Tagged(10, 's'));
        ASSERT_EQ(driver_->Update(fd, large), kStatusSuccess);
        ASSERT_EQ(driver_->Update(fd, small), kStatusSuccess);
        close(fd);
    }
    ASSERT_EQ(RowsOf(live), 3);
    ASSERT_EQ(unlink((folder_.path() / "deleted").c_str()), 0);
    fs::rename(folder_.path() / "renamed", folder_.path() / "moved");
    fs::create_hard_link(folder_.path() / "linked", folder_.path() / "other-link");
    fs::remove(folder_.path() / "linked");
    // Rows as a version that kept no handles left them: never tried, kept.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store() / "attrclient.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO held_value (volume, file, guard, client, name, type, data)"
                           " VALUES (1, 2, 3, x'00', x'4100', 2, x'01')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    posix::Database database;
    posix::ReclaimReport report;
    ASSERT_EQ(posix::ReclaimDeletedFiles(database, &report), StoreStatus::Ok);
    EXPECT_EQ(report.files, 4u);
    EXPECT_EQ(report.gone, 1u);
    EXPECT_EQ(report.rowsDeleted, 2u);
    EXPECT_EQ(report.present, 3u);
    EXPECT_EQ(report.notPermitted + report.notMounted + report.uncertain, 0u);
    EXPECT_EQ(report.withoutHandle, 1u);

    EXPECT_EQ(RowsOf(deleted), 0);
    EXPECT_EQ(RowsOf(live), 2) << "the row of the value that moved back into its attribute goes";
    EXPECT_EQ(RowsOf(renamed), 2);
    EXPECT_EQ(RowsOf(linked), 2);
    EXPECT_EQ(RowsOf(FileIdentity{1, 2, 3}), 1);
    EXPECT_EQ(ValuesOf("live"), "l*6000/l*20");
    EXPECT_EQ(ValuesOf("moved"), "r*6000/r*20");
    EXPECT_EQ(ValuesOf("other-link"), "h*6000/h*20");
    EXPECT_EQ(IntegrityOf(store()), "ok");

    // A second pass finds nothing more to take.
    ASSERT_EQ(posix::ReclaimDeletedFiles(database, &report), StoreStatus::Ok);
    EXPECT_EQ(report.files, 3u);
    EXPECT_EQ(report.gone, 0u);
    EXPECT_EQ(ValuesOf("live"), "l*6000/l*20");
}

TEST_F(ReclaimPassTest, WithoutTheRightToOpenByHandleNothingIsReclaimedAndTheReportSaysWhy) {
    if (!PassCanTell()) GTEST_SKIP() << "the temporary folder's file system gives no handles the pass trusts";
    MakeFile("deleted", 'd');
    MakeFile("live", 'l');
    ASSERT_EQ(unlink((folder_.path() / "deleted").c_str()), 0);
    const long long rows = ValueRows(store());

    // In a child, so that dropping the capability leaves this process as it is.
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(results[0]);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        bool dropped = syscall(SYS_capget, &header, data) == 0;
        data[CAP_DAC_READ_SEARCH / 32].effective &= ~(1u << (CAP_DAC_READ_SEARCH % 32));
        dropped = dropped && syscall(SYS_capset, &header, data) == 0;
        posix::Database database;
        posix::ReclaimReport report;
        const bool ran = dropped && posix::ReclaimDeletedFiles(database, &report) == StoreStatus::Ok;
        const ssize_t written = ran ? write(results[1], &report, sizeof report) : 0;
        _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
    }
    close(results[1]);
    posix::ReclaimReport report;
    const ssize_t got = read(results[0], &report, sizeof report);
    close(results[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof report)) << "the pass failed in the child";
    EXPECT_EQ(report.files, 2u);
    EXPECT_EQ(report.notPermitted, 2u);
    EXPECT_EQ(report.gone + report.present, 0u);
    EXPECT_EQ(ValueRows(store()), rows);
    EXPECT_EQ(ValuesOf("live"), "l*6000/l*20");
}

TEST_F(ReclaimPassTest, OnePassTakesEveryRowNoAttributeRefersToAndCountsThem) {
    if (geteuid() != 0) GTEST_SKIP() << "opening files by handle needs CAP_DAC_READ_SEARCH (root)";
    if (!PassCanTell()) GTEST_SKIP() << "the temporary folder's file system gives no handles the pass trusts";
    const FileIdentity file = MakeFile("file", 'f');
    driver_.reset();
    // Rows of the file that no attribute refers to, more than one batch of
    // the check: what racing writers leave.
    constexpr int kGarbage = 700;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store() / "attrclient.db").c_str(), &db), SQLITE_OK);
    const std::string insert =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kGarbage) +
        ") INSERT INTO held_value (volume, file, guard, client, name, type, data) SELECT volume, file, guard, client, "
        "name, type, data FROM held_value, n";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_EQ(RowsOf(file), 2 + kGarbage);

    posix::Database database;
    posix::ReclaimReport report;
    ASSERT_EQ(posix::ReclaimDeletedFiles(database, &report), StoreStatus::Ok);
    EXPECT_EQ(report.present, 1u);
    EXPECT_EQ(report.rowsUnreferenced, static_cast<std::uint64_t>(kGarbage));
    EXPECT_EQ(RowsOf(file), 2) << "the held value's row and the keyed one stay";
    driver_ = std::make_unique<LinuxDriver>();
    EXPECT_EQ(ValuesOf("file"), "f*6000/f*20");
}

TEST_F(ReclaimPassTest, ADatabaseMadeBeforeHandlesKeepsItsRowsUntilTheFileIsWrittenAgain) {
    if (geteuid() != 0) GTEST_SKIP() << "opening files by handle needs CAP_DAC_READ_SEARCH (root)";
    if (!PassCanTell()) GTEST_SKIP() << "the temporary folder's file system gives no handles the pass trusts";
    const FileIdentity old = MakeFile("old", 'o');
    const FileIdentity rewritten = MakeFile("rewritten", 'w');
    driver_.reset();
    // The database as an earlier version left it: no table of handles, and
    // no layout version.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store() / "attrclient.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE file_handle; PRAGMA user_version = 0", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    driver_ = std::make_unique<LinuxDriver>();
    EXPECT_EQ(ValuesOf("old"), "o*6000/o*20");
    {
        const int fd = open((folder_.path() / "rewritten").c_str(), O_RDWR | O_CLOEXEC);
        Request again;
        again.Binary(u"Held", Tagged(6000, 'W'));
        ASSERT_EQ(driver_->Update(fd, again), kStatusSuccess);
        close(fd);
    }
    ASSERT_EQ(unlink((folder_.path() / "old").c_str()), 0);
    ASSERT_EQ(unlink((folder_.path() / "rewritten").c_str()), 0);

    posix::Database database;
    posix::ReclaimReport report;
    ASSERT_EQ(posix::ReclaimDeletedFiles(database, &report), StoreStatus::Ok);
    EXPECT_EQ(report.withoutHandle, 1u);
    EXPECT_EQ(report.gone, 1u);
    EXPECT_EQ(RowsOf(old), 2) << "no handle, so no certainty: kept";
    EXPECT_EQ(RowsOf(rewritten), 0);
}

TEST_F(ReclaimPassTest, APassAsRootOverAUsersStoreLeavesEveryFileThereThatUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    MakeFile("file", 'f');
    driver_.reset();
    // The store as its user made it, before the lock file was kept beside it.
    const uid_t user = 65534;
    fs::remove(store() / "attrclient.db.lock");
    for (const auto& entry : fs::directory_iterator(store()))
        ASSERT_EQ(chown(entry.path().c_str(), user, user), 0);
    ASSERT_EQ(chown(store().c_str(), user, user), 0);
    // Its user reaches it: root's pass opens it as that user.
    ASSERT_EQ(chmod(folder_.path().c_str(), 0711), 0);

    posix::Database database;
    posix::ReclaimReport report;
    ASSERT_EQ(posix::ReclaimDeletedFiles(database, &report), StoreStatus::Ok);
    EXPECT_EQ(report.files, 1u);
    for (const auto& entry : fs::directory_iterator(store())) {
        struct stat st {};
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user) << entry.path();
    }
    EXPECT_TRUE(fs::exists(store() / "attrclient.db.lock"));
}

// A link the store's user put in place of a file of the store leads root
// nowhere: the pass does not follow it, and opens the store as its user.
TEST_F(ReclaimPassTest, APassAsRootTakesNoLinkItsUserPutInTheStoreToAFileOnlyRootReaches) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    MakeFile("file", 'f');
    driver_.reset();
    const uid_t user = 65534;
    // A file of root's the user cannot reach, and a link to it where the
    // pass would make or use the log's index.
    const fs::path secret = folder_.path() / "root-only" / "secret";
    fs::create_directories(secret.parent_path());
    ASSERT_EQ(chmod(secret.parent_path().c_str(), 0700), 0);
    std::ofstream(secret) << "root's";
    fs::remove(store() / "attrclient.db-shm");
    fs::create_symlink(secret, store() / "attrclient.db-shm");
    for (const auto& entry : fs::directory_iterator(store()))
        ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0);
    ASSERT_EQ(chown(store().c_str(), user, user), 0);
    ASSERT_EQ(chmod(folder_.path().c_str(), 0711), 0);

    posix::Database database;
    posix::ReclaimReport report;
    EXPECT_NE(posix::ReclaimDeletedFiles(database, &report), StoreStatus::Ok) << "the user could not open it either";
    std::ifstream in(secret);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "root's");
    struct stat st {};
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_size, 6);
}

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
