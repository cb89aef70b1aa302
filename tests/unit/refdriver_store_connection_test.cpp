// The builtin device's drivers share the process's connections to the
// store: a handle opened after another finds the database open, reads
// through many handles leave the store's files as they were, and a store
// that moved (another ATTRCLIENT_STORE, or the folder made anew) is opened
// afresh.
#if !defined(_WIN32)

#include "refdriver/posix/database_pool.h"
#include "refdriver/posix/posix_driver.h"
#include "refdriver_linux_store_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

namespace attrclient::refdriver::testing {
namespace {

// One device handle: a PosixDriver as the builtin device makes it.
class DeviceHandle : public DescriptorCalls<DeviceHandle> {
private:
    friend DescriptorCalls<DeviceHandle>;
    posix::PosixDriver& driver() { return driver_; }
    posix::PosixDriver driver_;
};

// What a write to a store's file would change: its size, its modification
// time and, for a file removed and made again, its inode; -1 for a file
// that is not there. `contents`: false for the log's index, which SQLite
// keeps in shared memory and the first connection of a process sets up.
struct FileState {
    long long inode = -1, size = -1, modified = -1;
    bool operator==(const FileState&) const = default;
};
FileState StateOf(const fs::path& file, bool contents) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return {};
    if (!contents) return {static_cast<long long>(st.st_ino), 0, 0};
    return {static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// The file change counter of the database header (bytes 24 to 27), which
// every commit that changes the database file raises.
long long ChangeCounter(const fs::path& database) {
    std::ifstream in(database, std::ios::binary);
    unsigned char header[28] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return -1;
    return (static_cast<long long>(header[24]) << 24) | (header[25] << 16) | (header[26] << 8) | header[27];
}

// How many descriptors of this process name the file.
int DescriptorsOf(const fs::path& file) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable) == file) ++count;
    }
    return count;
}

class StoreConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ATTRCLIENT_STORE", store().c_str(), 1);
        fd_ = folder_.Open("data");
    }
    void TearDown() override {
        close(fd_);
        // The pool's connections must not hold this test's store open.
        posix::CloseIdleDatabases();
        unsetenv("ATTRCLIENT_STORE");
    }
    fs::path store() const { return folder_.path() / "store"; }

    // A value in the database (too large for the file's attributes) and one inline.
    void WriteValues(unsigned char tag) {
        DeviceHandle writer;
        Request request;
        request.Binary(u"Held", Tagged(6000, tag)).Binary(u"Inline", Tagged(20, tag));
        ASSERT_EQ(writer.Update(fd_, request), kStatusSuccess);
    }

    TempFolder folder_;
    int fd_ = -1;
};

TEST_F(StoreConnectionTest, ReadsThroughManyDeviceHandlesWriteNothingToTheStore) {
    WriteValues('a');
    ASSERT_NE(ValueRows(store()), -1) << "the held value needs the database";
    posix::CloseIdleDatabases();
    const fs::path database = store() / "attrclient.db";
    const std::vector<std::pair<fs::path, bool>> files = {{database, true},
                                                          {store() / "attrclient.db-wal", true},
                                                          {store() / "attrclient.db-shm", false},
                                                          {store() / "attrclient.db.lock", true}};
    std::vector<FileState> before;
    for (const auto& [file, contents] : files) before.push_back(StateOf(file, contents));
    const long long counter = ChangeCounter(database);
    ASSERT_NE(before[1], FileState{}) << "the log stays when the last connection closes";
    ASSERT_NE(before[2], FileState{}) << "and its index";

    // In a child, as a command would: its own process, each read on a handle
    // of its own. What it found is said through a pipe, not left to the exit
    // status, which valgrind replaces when the child's leak check finds
    // memory that only this process's frames pointed to.
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(said[0]);
        unsigned char failures = 0;
        for (int i = 0; i < 40; ++i) {
            if (DeviceHandle().ReadBinary(fd_, u"Held") != AsText(Tagged(6000, 'a'))) failures |= 1;
            // The handle is closed; its connection stays for the next one.
            if (DescriptorsOf(database) != 1) failures |= 2;
        }
        posix::CloseIdleDatabases();
        _exit(write(said[1], &failures, 1) == 1 ? 0 : 1);
    }
    close(said[1]);
    unsigned char failures = 0xff;
    const ssize_t got = read(said[0], &failures, 1);
    close(said[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(got, 1) << "the child said nothing";
    EXPECT_EQ(failures & 1, 0) << "every read through its own handle finds the value";
    EXPECT_EQ(failures & 2, 0) << "the database stays open, once, between handles";
    // And in this process, after it.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(DeviceHandle().ReadBinary(fd_, u"Held"), AsText(Tagged(6000, 'a')));
    posix::CloseIdleDatabases();

    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(StateOf(files[i].first, files[i].second), before[i])
            << files[i].first << " was written, made or removed";
    EXPECT_EQ(ChangeCounter(database), counter);
}

TEST_F(StoreConnectionTest, AHandleOpenedAfterTheStoreMovedUsesTheStoreAsItIsNow) {
    WriteValues('a');
    const fs::path first = store();
    struct Case {
        const char* what;
        void (*move)(const fs::path& folder);
    };
    const Case cases[] = {
        {"another folder named", [](const fs::path& folder) {
             setenv("ATTRCLIENT_STORE", (folder / "other").c_str(), 1);
         }},
        {"the folder removed and made again", [](const fs::path& folder) {
             setenv("ATTRCLIENT_STORE", (folder / "store").c_str(), 1);
             fs::remove_all(folder / "store");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // A handle of the old store is idle in the pool when the store moves.
            DeviceHandle reader;
            ASSERT_NE(reader.ReadBinary(fd_, u"Held"), "absent");
        }
        c.move(folder_.path());
        DeviceHandle after;
        // The attribute refers to a row of the store that was: not this one's.
        EXPECT_EQ(after.ReadBinary(fd_, u"Held"), "status " + std::to_string(kStatusValueInAnotherStore));
        Request request;
        request.Binary(u"New", Tagged(6000, 'n'));
        ASSERT_EQ(after.Update(fd_, request), kStatusSuccess);
        const char* now = std::getenv("ATTRCLIENT_STORE");
        EXPECT_EQ(StoreNumber(now, "SELECT count(*) FROM held_value"), 1) << "the new row is in the store named now";
        // Back to a store whose row the attribute refers to.
        setenv("ATTRCLIENT_STORE", first.c_str(), 1);
        WriteValues('a');
    }
}

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
