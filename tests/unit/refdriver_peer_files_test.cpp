// How a driver process reaches its peer's files, and whose definitions are
// whose: descriptors taken from a live child through a pidfd (O_PATH refused,
// reads only through a readable descriptor, nothing once the child is gone),
// and definitions that only the uid that first stored them may replace.
#if !defined(_WIN32)

#include "refdriver/posix/database.h"
#include "refdriver/posix/database_definition_store.h"
#include "refdriver/posix/file_ref.h"
#include "refdriver/posix/peer_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <vector>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

namespace attrclient::refdriver::testing {
namespace {

namespace fs = std::filesystem;
using posix::FileRef;
using posix::PeerCredentials;
using posix::PeerFiles;

// The descriptor numbers the child holds its files at.
constexpr std::uint32_t kReadable = 100;
// The child opens one file three ways and the numbers differ only in access mode, so differing
// answers come from the mode. This number is left unopened by the child.
constexpr std::uint32_t kPathOnly = 101;
constexpr std::uint32_t kWriteOnly = 102;
constexpr std::uint32_t kNothing = 103;

// SetUp forks a child that holds the descriptors and stays alive while peer_ reaches into it. The
// child inherits the test's standard descriptors too, which one test uses to fill the table of
// copies.
class PeerFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/attrclient-peer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        file_ = (dir_ / "data").string();
        const int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // The explicit length of 3 makes the trailing NUL part of the value: the bytes 0x01, 'H'
        // and 0. Get must later answer this same 3.
        ASSERT_EQ(fsetxattr(fd, "user.attrclient.t.Title", "\x01H\0", 3, 0), 0);
        close(fd);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        child_ = fork();
        if (child_ == 0) {
            // A failed open gives -1, which dup2 then refuses, so one check covers both calls.
            // dup2 puts each file at its fixed number, whatever number open returned.
            const bool held = dup2(open(file_.c_str(), O_RDONLY), kReadable) >= 0 &&
                              dup2(open(file_.c_str(), O_PATH), kPathOnly) >= 0 &&
                              dup2(open(file_.c_str(), O_WRONLY), kWriteOnly) >= 0;
            const char byte = held ? 'y' : 'n';
            // This byte tells the parent that the descriptors are in place. Without the wait for
            // it, the parent could look before dup2 had run.
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        // With the parent's write end closed, a child that dies before writing gives end of file
        // and a failed assertion; otherwise the read below would block forever.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        ASSERT_EQ(byte, 'y');
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
        // valgrind 3.19 does not know pidfd_open and answers ENOSYS.
        if (pidfd < 0 && errno == ENOSYS) GTEST_SKIP() << "pidfd_open is not available here";
        ASSERT_GE(pidfd, 0);
        peer_ = std::make_unique<PeerFiles>(pidfd, PeerCredentials{});
    }
    // Runs even when SetUp skipped or failed partway, so each step has to cope with members that
    // were not set yet.
    void TearDown() override {
        peer_.reset();
        EndChild();
        fs::remove_all(dir_);
    }
    void EndChild() {
        // After a failed fork child_ is -1, and kill(-1, SIGKILL) would signal every process this
        // user may signal. The same check makes a second call harmless, as when a test ends the
        // child before TearDown does.
        if (child_ <= 0) return;
        kill(child_, SIGKILL);
        // SIGKILL takes effect asynchronously; waiting reaps the child, so the process is
        // certainly gone when this returns.
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }

    fs::path dir_;
    std::string file_;
    pid_t child_ = -1;
    std::unique_ptr<PeerFiles> peer_;
};

TEST_F(PeerFilesTest, ADescriptorReachesWhatItWasOpenedFor) {
    // The reference identity comes from the test's own descriptor of the same file, so the
    // comparison below doesn't rest on the peer path alone.
    FileIdentity own;
    const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(FileRef::OwnDescriptor(static_cast<std::uint32_t>(fd)).Identify(&own), 0);
    close(fd);
    char buffer[16];
    struct Case {
        const char* name;
        // Unsigned, so that the last case can ask for 0x80000000, one more than the largest int
        // and hence beyond any real descriptor.
        std::uint32_t handle;
        // A positive errno on failure, while Get and Set answer it negated, since Get's
        // non-negative results are lengths.
        int identified;  // what Identify answers
        long read;       // what Get answers for the 3-byte value
        int written;     // what Set answers
    } const cases[] = {
        {"readable", kReadable, 0, 3, 0},
        {"O_PATH, refused as a whole", kPathOnly, EACCES, -EACCES, -EACCES},
        {"write-only: no reading through it", kWriteOnly, 0, -EACCES, 0},
        {"no descriptor at that number", kNothing, EBADF, -EBADF, -EBADF},
        {"beyond any descriptor number", 0x80000000u, EBADF, -EBADF, -EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileRef ref = FileRef::PeerDescriptor(*peer_, c.handle);
        FileIdentity identity;
        EXPECT_EQ(ref.Identify(&identity), c.identified);
        if (c.identified == 0) {
            EXPECT_EQ(identity, own) << "the peer's file, not another";
        }
        EXPECT_EQ(ref.Get("user.attrclient.t.Title", buffer, sizeof buffer), c.read);
        // Succeeds through the read-only descriptor as well: Linux checks write permission on the
        // inode for fsetxattr, not the mode the descriptor was opened with.
        EXPECT_EQ(ref.Set("user.attrclient.t.Other", "\x01", 1, 0), c.written);
        // Ends the request so that the next case starts without this one's copy.
        peer_->EndRequest();
    }
}

TEST_F(PeerFilesTest, OneCopyPerHandleForARequestClosedWhenItEnds) {
    int flags = 0;
    const int first = peer_->Descriptor(kReadable, &flags);
    ASSERT_GE(first, 0);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(peer_->Descriptor(kReadable, &flags), first) << "taken once per request";
    // The child's other descriptors: one O_PATH, and its standard ones.
    const std::uint32_t others[] = {kPathOnly, 0, 1, 2};
    static_assert(PeerFiles::kKept - 1 <= std::size(others));
    // The first copy already takes one of the kKept places, so kKept - 1 more fill them; with
    // kKept at 5, i would run from 0 to 3 and use all of others. The O_PATH descriptor is copied
    // here without complaint, so its refusal comes later, in FileRef.
    for (std::size_t i = 0; i + 1 < PeerFiles::kKept; ++i) EXPECT_GE(peer_->Descriptor(others[i], &flags), 0);
    // Asks for a handle not taken before in this request, because a repeated one would be answered
    // from its existing copy.
    EXPECT_EQ(peer_->Descriptor(kWriteOnly, &flags), -EMFILE) << "no more copies than are kept";
    EXPECT_NE(fcntl(first, F_GETFD), -1) << "and the first one is still there";
    peer_->EndRequest();
    // F_GETFD fails only on a number that is not open, so nothing may open a descriptor between
    // EndRequest and this check, or the number could be reused.
    EXPECT_EQ(fcntl(first, F_GETFD), -1) << "closed with the request";
}

TEST_F(PeerFilesTest, NothingIsReachedOnceThePeerIsGone) {
    EndChild();
    FileIdentity identity;
    EXPECT_EQ(FileRef::PeerDescriptor(*peer_, kReadable).Identify(&identity), EBADF);
}

// Taking on a peer's credentials binds the calling thread alone, and takes
// root's file capabilities away with it.
TEST(ActAsPeerTest, BindsTheThreadAloneAndDropsRootsFileRights) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: only root can take on another user's credentials";
    char pattern[] = "/tmp/attrclient-act-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/root644";
    // Opened read-write while still root, so the refusal below shows that an already open
    // descriptor doesn't carry root's right to set attributes.
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    PeerCredentials nobody;
    nobody.uid = 65534;
    nobody.gid = 65534;
    int acted = -1, asPeer = 0, afterwards = 0;
    // A thread of its own takes the credentials and ends with them, leaving the main thread root
    // for the second attempt and the cleanup.
    std::thread peer([&] {
        acted = posix::ActAsPeer(nobody);
        // errno belongs to the thread, so it has to be saved here, before the join.
        asPeer = fsetxattr(fd, "user.attrclient.t.X", "1", 1, 0) == 0 ? 0 : errno;
    });
    peer.join();
    afterwards = fsetxattr(fd, "user.attrclient.t.X", "1", 1, 0) == 0 ? 0 : errno;
    close(fd);
    fs::remove_all(pattern);
    EXPECT_EQ(acted, 0);
    EXPECT_EQ(asPeer, EACCES) << "as nobody, on root's 0644 file: no CAP_DAC_OVERRIDE, no CAP_FOWNER";
    EXPECT_EQ(afterwards, 0) << "the other threads keep the process's own";
}

// Definitions of several users in one database.
class DefinitionOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/attrclient-owners-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Must be set before a Database is made; the helpers below make theirs on each call.
        setenv("ATTRCLIENT_STORE", (dir_ / "store").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ATTRCLIENT_STORE");
        fs::remove_all(dir_);
    }

    // Stores the definition "Title" with `owner` text as `uid`.
    StoreStatus PutAs(std::uint32_t uid, const std::u16string& owner) {
        posix::Database database;
        posix::DatabaseDefinitionStore store(database, uid);
        Definition definition;
        definition.name = {kTitle.data(), static_cast<std::uint32_t>(kTitle.size())};
        definition.owner = {owner.data(), static_cast<std::uint32_t>(owner.size())};
        return store.Put(Client(), definition);
    }
    // The owner text stored for "Title", as `uid` sees it.
    std::u16string OwnerText(std::uint32_t uid) {
        posix::Database database;
        posix::DatabaseDefinitionStore store(database, uid);
        struct Sink final : IDefinitionSink {
            StoreStatus Take(const Definition& d) override {
                owner.assign(d.owner.data, d.owner.count);
                return StoreStatus::Ok;
            }
            std::u16string owner;
        } sink;
        // "" when the uid sees none.
        const StoreStatus got = store.Get(Client(), {kTitle.data(), static_cast<std::uint32_t>(kTitle.size())}, sink);
        EXPECT_TRUE(got == StoreStatus::Ok || got == StoreStatus::NotFound);
        return sink.owner;
    }
    static Units Client() { return {kClient.data(), static_cast<std::uint32_t>(kClient.size())}; }

    static inline const std::u16string kClient = u"app";
    static inline const std::u16string kTitle = u"Title";
    fs::path dir_;
};

TEST_F(DefinitionOwnerTest, EachUidStoresItsOwnAndSeesTheSystemsWhereItHasNone) {
    ASSERT_EQ(PutAs(1000, u"alice"), StoreStatus::Ok);
    EXPECT_EQ(OwnerText(1000), u"alice");
    EXPECT_EQ(OwnerText(1001), u"") << "another uid does not see it";
    EXPECT_EQ(PutAs(1001, u"bob"), StoreStatus::Ok) << "nor is it kept from the name";
    EXPECT_EQ(OwnerText(1000), u"alice") << "what another stores is not planted here";
    EXPECT_EQ(PutAs(0, u"system"), StoreStatus::Ok);
    EXPECT_EQ(OwnerText(1002), u"system") << "root's are everyone's";
    EXPECT_EQ(OwnerText(1000), u"alice") << "where a uid has none of its own";
    EXPECT_EQ(OwnerText(0), u"system");
    EXPECT_EQ(PutAs(1000, u"alice2"), StoreStatus::Ok);
    EXPECT_EQ(OwnerText(1000), u"alice2");
    EXPECT_EQ(OwnerText(0), u"system") << "replacing one's own leaves the system's";
}

TEST_F(DefinitionOwnerTest, DefinitionsOfAnEarlierLayoutStayTheirOwnersAndThoseWithoutOneTheStores) {
    // A database as made when a name was one for every uid: one definition
    // stored before owners were kept, one with its owner.
    fs::create_directories(dir_ / "store");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "store" / "attrclient.db").c_str(), &db), SQLITE_OK);
    const char* old =
        "CREATE TABLE file_value (volume INTEGER NOT NULL, file INTEGER NOT NULL, guard INTEGER NOT NULL,"
        " client BLOB NOT NULL, name BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
        " PRIMARY KEY (volume, file, guard, client, name)) WITHOUT ROWID;"
        "CREATE TABLE definition (position INTEGER PRIMARY KEY AUTOINCREMENT, client BLOB NOT NULL,"
        " name BLOB NOT NULL, type INTEGER NOT NULL, flags INTEGER NOT NULL, provider_flag INTEGER NOT NULL,"
        " description BLOB NOT NULL, owner BLOB NOT NULL, provider BLOB NOT NULL, uid INTEGER, UNIQUE (client, name));"
        "INSERT INTO definition (client, name, type, flags, provider_flag, description, owner, provider)"
        " VALUES (x'610070007000', x'5400690074006c006500', 1, 0, 0, x'', x'6f006c006400', x'');"
        "INSERT INTO definition (client, name, type, flags, provider_flag, description, owner, provider, uid)"
        " VALUES (x'610070007000', x'4f007400680065007200', 1, 0, 0, x'', x'62006f006200', x'', 1001);";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::uint32_t storeOwner = geteuid();
    const std::uint32_t someoneElse = storeOwner == 1002 ? 1003 : 1002;
    EXPECT_EQ(OwnerText(storeOwner), u"old") << "the store's owner made it";
    EXPECT_EQ(OwnerText(someoneElse), storeOwner == 0 ? u"old" : u"");
    EXPECT_EQ(PutAs(someoneElse, u"mine"), StoreStatus::Ok);
    EXPECT_EQ(OwnerText(someoneElse), u"mine");
    EXPECT_EQ(OwnerText(storeOwner), u"old");
    // The one with an owner stays that uid's.
    struct Sink final : IDefinitionSink {
        StoreStatus Take(const Definition& d) override {
            names.emplace_back(d.name.data, d.name.count);
            return StoreStatus::Ok;
        }
        std::vector<std::u16string> names;
    };
    for (const auto& [uid, expected] : {std::pair{1001u, std::vector<std::u16string>{u"Title", u"Other"}},
                                       std::pair{someoneElse, std::vector<std::u16string>{u"Title"}}}) {
        posix::Database database;
        posix::DatabaseDefinitionStore store(database, uid);
        Sink sink;
        ASSERT_EQ(store.List(Client(), sink), StoreStatus::Ok);
        if (storeOwner == 0 || uid == someoneElse) {
            EXPECT_EQ(sink.names, expected) << uid;
        }
    }
}

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
