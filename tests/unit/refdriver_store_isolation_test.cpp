// What one store does never reaches another's values, copies made with cp -a
// read what they can and say why not for the rest, the store's files are the
// owner's alone, and rows nothing refers to are reclaimed without touching a
// live one.
#if !defined(_WIN32)

#include "refdriver_linux_store_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>

namespace attrclient::refdriver::testing {
namespace {

class StoreIsolationTest : public ::testing::Test {
protected:
    void SetUp() override { fd_ = folder_.Open("data"); }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        unsetenv("ATTRCLIENT_STORE");
    }

    // A driver whose database is the store in `name`, opened now.
    std::unique_ptr<LinuxDriver> DriverOf(const char* name) {
        setenv("ATTRCLIENT_STORE", (folder_.path() / name).c_str(), 1);
        auto driver = std::make_unique<LinuxDriver>();
        Request nothing;  // an update of a name that goes nowhere opens no database: write one
        nothing.Binary(u"Opened", Tagged(6000, 0));
        EXPECT_EQ(driver->Update(fd_, nothing), kStatusSuccess);
        EXPECT_EQ(driver->Remove(fd_, u"Opened"), kStatusSuccess);
        return driver;
    }

    TempFolder folder_;
    int fd_ = -1;
};

TEST_F(StoreIsolationTest, NothingDoneThroughOneStoreReachesAnothersValues) {
    auto a = DriverOf("a");
    auto b = DriverOf("b");
    Request large;
    large.Binary(u"Large", Tagged(6000, 'A')).String(u"Small", u"a");
    ASSERT_EQ(a->Update(fd_, large), kStatusSuccess);

    // Store B reads the small value, and is told the large one is there but not its.
    ReplyBag seen = b->Query(fd_, {u"Large", u"Small"});
    EXPECT_EQ(seen.status(), kStatusValueInAnotherStore);
    EXPECT_EQ(seen.String(u"Small"), u"a");
    EXPECT_FALSE(seen.Has(u"Large"));
    ReplyBag names = b->Query(fd_, {u"Large"}, kQueryValueNames);
    EXPECT_EQ(names.status(), kStatusSuccess);
    std::u16string listed[2] = {names.String(u"1"), names.String(u"2")};
    std::sort(std::begin(listed), std::end(listed));
    EXPECT_EQ(listed[0], u"Large") << "both names are listed";
    EXPECT_EQ(listed[1], u"Small");
    ReplyBag withValues = b->Query(fd_, {u"Large"}, kQueryNamesAndValues);
    EXPECT_EQ(withValues.status(), kStatusSuccess) << "what cannot be read is listed, and left to a query by name";
    EXPECT_EQ(withValues.String(u"Small"), u"a");
    EXPECT_FALSE(withValues.Has(u"Large"));
    EXPECT_TRUE(withValues.Has(u"2"));

    // B writes and removes other values, small and large, and reclaims its garbage.
    Request other;
    other.Binary(u"B", Tagged(7000, 'B')).String(u"Small2", u"b");
    ASSERT_EQ(b->Update(fd_, other), kStatusSuccess);
    ASSERT_EQ(b->Remove(fd_, u"B"), kStatusSuccess);
    ASSERT_EQ(b->Remove(fd_, u"Missing"), kStatusSuccess);
    FileIdentity identity;
    ASSERT_EQ(b->values().Identify(static_cast<std::uint32_t>(fd_), &identity), StoreStatus::Ok);
    ASSERT_EQ(b->values().ReclaimRowsOf(static_cast<std::uint32_t>(fd_), identity), StoreStatus::Ok);

    EXPECT_EQ(a->ReadBinary(fd_, u"Large"), AsText(Tagged(6000, 'A')));
    EXPECT_EQ(ValueRows(folder_.path() / "a"), 1);
    EXPECT_EQ(ValueRows(folder_.path() / "b"), 0);
}

TEST_F(StoreIsolationTest, AValueKeptByIdentityEndsWithAnyLaterWriteOrRemovalOfItsAttribute) {
    // The file's room is full but for a small value: larger ones are kept by
    // identity, marked by their attribute.
    struct Case {
        const char* what;
        void (*after)(int fd, LinuxDriver& other);
        const char* found;
    } const cases[] = {
        {"another store removes it",
         [](int fd, LinuxDriver& other) { EXPECT_EQ(other.Remove(fd, u"V"), kStatusSuccess); },
         "absent"},
        {"a tool removes its attribute",
         [](int fd, LinuxDriver&) {
             EXPECT_EQ(fremovexattr(fd, "user.attrclient.tests.V"), 0);
         },
         "absent"},
        {"another store keeps a value of its own by identity",
         [](int fd, LinuxDriver& other) {
             Request theirs;
             theirs.Binary(u"V", Tagged(6000, 'b'));
             EXPECT_EQ(other.Update(fd, theirs), kStatusSuccess);
         },
         "status 3762356225"},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        close(fd_);
        fd_ = folder_.Open("full" + std::to_string(file++));
        std::unique_ptr<LinuxDriver> mine = DriverOf("mine");
        std::unique_ptr<LinuxDriver> other = DriverOf("other");
        ASSERT_TRUE(FillAttributeRoomBut(fd_, "user.attrclient.tests.V", 16));
        Request old, newer;
        old.Binary(u"V", Tagged(6000, 'o'));
        newer.Binary(u"V", Tagged(8, 'n'));
        ASSERT_EQ(mine->Update(fd_, old), kStatusSuccess);
        ASSERT_EQ(RawAttribute(fd_, "user.attrclient.tests.V").size(), posix::kKeyedMarkBytes);
        ASSERT_EQ(mine->ReadBinary(fd_, u"V"), AsText(Tagged(6000, 'o')));
        // The older value kept by identity stays in the database behind the newer one.
        ASSERT_EQ(mine->Update(fd_, newer), kStatusSuccess);
        ASSERT_EQ(mine->ReadBinary(fd_, u"V"), AsText(Tagged(8, 'n')));
        c.after(fd_, *other);
        EXPECT_EQ(mine->ReadBinary(fd_, u"V"), c.found) << "never the older value";
        setenv("ATTRCLIENT_STORE", (folder_.path() / "mine").c_str(), 1);
        EXPECT_EQ(LinuxDriver().ReadBinary(fd_, u"V"), c.found) << "nor for a fresh driver";
    }
}

TEST_F(StoreIsolationTest, ACopyReadsItsInlineValuesAndIsToldWhyNotTheOthers) {
    auto driver = DriverOf("store");
    Request values;
    values.Binary(u"Large", Tagged(6000, 'L')).String(u"Small", u"s");
    ASSERT_EQ(driver->Update(fd_, values), kStatusSuccess);
    const fs::path copyPath = folder_.path() / "copy";
    ASSERT_EQ(std::system(("cp -a " + (folder_.path() / "data").string() + " " + copyPath.string()).c_str()), 0);
    const int copy = open(copyPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(copy, 0);

    ReplyBag seen = driver->Query(copy, {u"Large", u"Small"});
    EXPECT_EQ(seen.status(), kStatusValueOfAnotherFile);
    EXPECT_EQ(seen.String(u"Small"), u"s");

    // The original's value replaced in the row the copy's reference names
    // too: the copy is still told its value is another file's.
    Request onOriginal;
    onOriginal.Binary(u"Large", Tagged(6500, 'M'));
    ASSERT_EQ(driver->Update(fd_, onOriginal), kStatusSuccess);
    EXPECT_EQ(RawAttribute(copy, "user.attrclient.tests.Large"), RawAttribute(fd_, "user.attrclient.tests.Large"))
        << "updated in place: both still refer to one row";
    EXPECT_EQ(driver->ReadBinary(fd_, u"Large"), AsText(Tagged(6500, 'M')));
    ReplyBag again = driver->Query(copy, {u"Large"});
    EXPECT_EQ(again.status(), kStatusValueOfAnotherFile);
    EXPECT_FALSE(again.Has(u"Large"));

    // A change to either file leaves the other as it was.
    Request onCopy;
    onCopy.Binary(u"Large", Tagged(5000, 'C'));
    ASSERT_EQ(driver->Update(copy, onCopy), kStatusSuccess);
    EXPECT_EQ(driver->ReadBinary(copy, u"Large"), AsText(Tagged(5000, 'C')));
    EXPECT_EQ(driver->ReadBinary(fd_, u"Large"), AsText(Tagged(6500, 'M')));
    ASSERT_EQ(driver->Remove(copy, u"Large"), kStatusSuccess);
    EXPECT_EQ(driver->ReadBinary(fd_, u"Large"), AsText(Tagged(6500, 'M')));
    ASSERT_EQ(driver->Remove(fd_, u"Large"), kStatusSuccess);
    EXPECT_EQ(driver->ReadBinary(copy, u"Large"), "absent");
    close(copy);
}

TEST_F(StoreIsolationTest, TheStoreIsTheOwnersAloneWhateverTheUmask) {
    const mode_t before = umask(022);
    // The default folder, which is made with the folders above it that are missing.
    unsetenv("ATTRCLIENT_STORE");
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string saved = data != nullptr ? data : "";
    setenv("XDG_DATA_HOME", (folder_.path() / "deep").c_str(), 1);
    {
        LinuxDriver driver;
        Request large;
        large.Binary(u"Large", Tagged(6000, 1));
        ASSERT_EQ(driver.Update(fd_, large), kStatusSuccess);
        const fs::path store = folder_.path() / "deep" / "attrclient";
        for (const fs::path& path : {folder_.path() / "deep", store}) {
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
        }
        for (const char* name : {"attrclient.db", "attrclient.db-wal", "attrclient.db-shm", "attrclient.db.lock"}) {
            struct stat st {};
            ASSERT_EQ(stat((store / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
    }
    if (data != nullptr) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    umask(before);
}

TEST_F(StoreIsolationTest, ADatabaseOthersCouldReadIsNarrowedWhenOpened) {
    const fs::path store = folder_.path() / "store";
    ASSERT_TRUE(fs::create_directories(store));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((store / "attrclient.db").c_str(), &db), SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_EQ(chmod((store / "attrclient.db").c_str(), 0644), 0);
    auto driver = DriverOf("store");
    struct stat st {};
    ASSERT_EQ(stat((store / "attrclient.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Stops a write after its rows are committed, before any attribute refers to them.
class StopAfterCommit final : public posix::IStepHook {
public:
    StoreStatus At(posix::StoreStep step) override {
        return step == posix::StoreStep::RowsCommitted ? StoreStatus::Failed : StoreStatus::Ok;
    }
};

TEST_F(StoreIsolationTest, RowsNothingRefersToAreReclaimedAndLiveOnesKept) {
    auto driver = DriverOf("store");
    Request live;
    live.Binary(u"Live", Tagged(6000, 'v'));
    ASSERT_EQ(driver->Update(fd_, live), kStatusSuccess);

    Request inlineValue;
    inlineValue.Binary(u"Inline", Tagged(10, 'i'));
    ASSERT_EQ(driver->Update(fd_, inlineValue), kStatusSuccess);

    // Stopped between the commit and the attributes: the row updated in place
    // holds its new value already; the new rows are referred to by nothing.
    StopAfterCommit stop;
    driver->values().SetStepHook(&stop);
    Request orphan;
    orphan.Binary(u"Live", Tagged(6500, 'o')).Binary(u"Never", Tagged(6500, 'n')).Binary(u"Inline", Tagged(6500, 'g'));
    EXPECT_EQ(driver->Update(fd_, orphan), kStatusUnsuccessful);
    driver->values().SetStepHook(nullptr);
    EXPECT_EQ(ValueRows(folder_.path() / "store"), 3);
    EXPECT_EQ(driver->ReadBinary(fd_, u"Live"), AsText(Tagged(6500, 'o'))) << "updated in place";
    EXPECT_EQ(driver->ReadBinary(fd_, u"Inline"), AsText(Tagged(10, 'i'))) << "the old value stays";
    EXPECT_EQ(driver->ReadBinary(fd_, u"Never"), "absent");

    // A value that moved back into its attribute leaves its row too.
    Request shrink;
    shrink.Binary(u"Shrunk", Tagged(6000, 's'));
    ASSERT_EQ(driver->Update(fd_, shrink), kStatusSuccess);
    Request small;
    small.Binary(u"Shrunk", Tagged(10, 's'));
    ASSERT_EQ(driver->Update(fd_, small), kStatusSuccess);
    EXPECT_EQ(ValueRows(folder_.path() / "store"), 4);

    FileIdentity identity;
    ASSERT_EQ(driver->values().Identify(static_cast<std::uint32_t>(fd_), &identity), StoreStatus::Ok);
    ASSERT_EQ(driver->values().ReclaimRowsOf(static_cast<std::uint32_t>(fd_), identity), StoreStatus::Ok);
    EXPECT_EQ(ValueRows(folder_.path() / "store"), 1);
    EXPECT_EQ(driver->ReadBinary(fd_, u"Live"), AsText(Tagged(6500, 'o')));
    EXPECT_EQ(driver->ReadBinary(fd_, u"Shrunk"), AsText(Tagged(10, 's')));
    EXPECT_EQ(driver->ReadBinary(fd_, u"Inline"), AsText(Tagged(10, 'i')));
}

// An attribute given the reference another value's attribute holds (of the
// same file and store, so that only the row's client and name tell): an
// update through it neither changes that row nor lets it go.
TEST_F(StoreIsolationTest, AnUpdateInPlaceReachesOnlyTheRowWrittenForItsClientAndName) {
    struct Case {
        const char* what;
        std::u16string_view ownerClient;
        const char* from;
        const char* to;
    };
    const Case cases[] = {
        {"another name's row", u"tests", "user.attrclient.tests.Owner", "user.attrclient.tests.Taker"},
        {"another client's row", u"others", "user.attrclient.others.Taker", "user.attrclient.tests.Taker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = folder_.Open(std::string("data-") + c.what);
        auto driver = DriverOf("store");
        const std::u16string_view ownerName = std::string_view(c.from).ends_with("Owner") ? u"Owner" : u"Taker";
        Request owner;
        owner.Binary(ownerName, Tagged(6000, 'o'));
        ASSERT_EQ(driver->Update(fd, owner, 0, c.ownerClient), kStatusSuccess);
        const std::string reference = RawAttribute(fd, c.from);
        ASSERT_EQ(reference.size(), posix::kReferenceBytes);
        ASSERT_EQ(fsetxattr(fd, c.to, reference.data(), reference.size(), 0), 0);

        Request taker;
        taker.Binary(u"Taker", Tagged(7000, 't'));
        ASSERT_EQ(driver->Update(fd, taker), kStatusSuccess);
        EXPECT_NE(RawAttribute(fd, c.to), reference) << "a row of its own";
        // Rows written later delete whatever the earlier writes let go.
        Request more;
        more.Binary(u"Taker", Tagged(7500, 'm'));
        ASSERT_EQ(driver->Update(fd, more), kStatusSuccess);
        Request other;
        other.Binary(u"Other", Tagged(6000, 'x'));
        ASSERT_EQ(driver->Update(fd, other), kStatusSuccess);
        EXPECT_EQ(driver->ReadBinary(fd, u"Taker"), AsText(Tagged(7500, 'm')));
        EXPECT_EQ(AsText(driver->Query(fd, {ownerName}, 0, c.ownerClient).Binary(ownerName)), AsText(Tagged(6000, 'o')));
        close(fd);
    }
}

TEST_F(StoreIsolationTest, RowsOfAFileThatHadTheInodeBeforeAreReclaimed) {
    auto driver = DriverOf("store");
    FileIdentity identity;
    ASSERT_EQ(driver->values().Identify(static_cast<std::uint32_t>(fd_), &identity), StoreStatus::Ok);
    ASSERT_NE(identity.guard, 0u) << "this file system keeps birth times";
    // Rows as a file deleted earlier left them: the same inode, another guard
    // (a birth time, as this file's); beside them rows no such rule may touch.
    const fs::path store = folder_.path() / "store";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store / "attrclient.db").c_str(), &db), SQLITE_OK);
    const auto volume = static_cast<long long>(identity.volume), inode = static_cast<long long>(identity.file);
    const auto guard = static_cast<long long>(identity.guard);
    const std::string rows =
        "INSERT INTO held_value (volume, file, guard, client, name, type, data) VALUES"
        " (" + std::to_string(volume) + ", " + std::to_string(inode) + ", " + std::to_string(guard - 5) +
        ", x'00', x'4100', 2, x'01'),"  // deleted file: goes
        " (" + std::to_string(volume) + ", " + std::to_string(inode) + ", -5, x'00', x'4100', 2, x'02'),"  // a generation: stays
        " (" + std::to_string(volume) + ", " + std::to_string(inode) + ", 0, x'00', x'4100', 2, x'03'),"  // no guard: stays
        " (" + std::to_string(volume) + ", " + std::to_string(inode + 1) + ", 7, x'00', x'4100', 2, x'04');"  // another inode
        "INSERT INTO keyed_value (volume, file, guard, client, name, type, data) VALUES"
        " (" + std::to_string(volume) + ", " + std::to_string(inode) + ", " + std::to_string(guard + 5) +
        ", x'00', x'4100', 2, x'05');";
    ASSERT_EQ(sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    Request large;
    large.Binary(u"Large", Tagged(6000, 'l'));
    ASSERT_EQ(driver->Update(fd_, large), kStatusSuccess);
    EXPECT_EQ(StoreNumber(store, "SELECT count(*) FROM held_value WHERE data IN (x'01')"), 0);
    EXPECT_EQ(StoreNumber(store, "SELECT count(*) FROM keyed_value WHERE data IN (x'05')"), 0);
    EXPECT_EQ(StoreNumber(store, "SELECT count(*) FROM held_value WHERE data IN (x'02', x'03', x'04')"), 3);
    EXPECT_EQ(driver->ReadBinary(fd_, u"Large"), AsText(Tagged(6000, 'l')));
}

TEST_F(StoreIsolationTest, OneConnectionReadsEachFilesAndClientsRowsAsTheirsInAnyOrder) {
    // The statement that reads rows keeps the file and client it was last
    // given; reads that change either in turn must each find only their own.
    auto driver = DriverOf("store");
    const int other = folder_.Open("other");
    struct Case {
        int fd;
        const char16_t* client;
        unsigned char tag;
    } const cases[] = {{fd_, u"tests", 'a'}, {other, u"tests", 'b'}, {fd_, u"more", 'c'}, {other, u"more", 'd'}};
    for (const Case& c : cases) {
        Request large;
        large.Binary(u"Large", Tagged(6000, c.tag)).Binary(u"Second", Tagged(6000, c.tag + 1));
        ASSERT_EQ(driver->Update(c.fd, large, 0, c.client), kStatusSuccess);
    }
    for (const int order : {0, 1, 2, 3, 2, 0, 3, 1, 1}) {
        const Case& c = cases[order];
        ReplyBag reply = driver->Query(c.fd, {u"Large", u"Second"}, 0, c.client);
        ASSERT_EQ(reply.status(), kStatusSuccess) << "case " << order;
        EXPECT_TRUE(reply.Binary(u"Large") == Tagged(6000, c.tag)) << "case " << order;
        EXPECT_TRUE(reply.Binary(u"Second") == Tagged(6000, c.tag + 1)) << "case " << order;
    }
    // A child opens a connection of its own, whose statements are new: they
    // have nothing bound, whatever the parent's had. It says what it read
    // through a pipe, not by its exit status, which a checker such as
    // valgrind may change on the way out.
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(said[0]);
        const Case& c = cases[1];
        ReplyBag reply = driver->Query(c.fd, {u"Large"}, 0, c.client);
        const char read = reply.status() == kStatusSuccess && reply.Binary(u"Large") == Tagged(6000, c.tag) ? 'y' : 'n';
        _exit(write(said[1], &read, 1) == 1 ? 0 : 1);
    }
    close(said[1]);
    char read = 0;
    EXPECT_EQ(::read(said[0], &read, 1), 1);
    close(said[0]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(read, 'y') << "the child read the value as its own";
    close(other);
}

TEST_F(StoreIsolationTest, ReadsForClientsInTurnFindEachClientsOwnInlineValues) {
    // The attribute names of reads are built for the client of the read
    // before; clients of one length, and ones too long for that to be kept,
    // must each be read under their own name.
    auto driver = DriverOf("store");
    const std::u16string longer(70, u'k');
    std::u16string longerToo = longer;
    longerToo.back() = u'q';
    const struct {
        const char16_t* client;
        unsigned char tag;
    } cases[] = {{u"tests", 'a'}, {u"tesTs", 'b'}, {longer.c_str(), 'c'}, {longerToo.c_str(), 'd'}};
    for (const auto& c : cases) {
        Request small;
        small.Binary(u"Small", Tagged(8, c.tag));
        ASSERT_EQ(driver->Update(fd_, small, 0, c.client), kStatusSuccess);
    }
    for (const int order : {0, 1, 0, 2, 3, 2, 1, 3, 3, 0}) {
        ReplyBag reply = driver->Query(fd_, {u"Small"}, 0, cases[order].client);
        ASSERT_EQ(reply.status(), kStatusSuccess) << "case " << order;
        EXPECT_TRUE(reply.Binary(u"Small") == Tagged(8, cases[order].tag)) << "case " << order;
    }
}

// The row id a value's attribute refers to (a reference's bytes 18 to 25).
long long ReferredRow(int fd, const char* attribute) {
    const std::string content = RawAttribute(fd, attribute);
    if (content.size() != 50 || static_cast<unsigned char>(content[0]) != 0xFF) return -1;
    unsigned long long row = 0;
    for (int i = 7; i >= 0; --i) row = (row << 8) | static_cast<unsigned char>(content[18 + i]);
    return static_cast<long long>(row);
}

TEST_F(StoreIsolationTest, ARowIdIsNeverGivenOutAgain) {
    // The row with the largest id is the one a removal deletes here, which
    // is the case where a new row could take its id again: a reference that
    // outlived its row (an attribute restored from a backup) would then read
    // a later value. Both in a store made now and in one whose table counts
    // ids by AUTOINCREMENT, as earlier versions made it.
    for (const bool autoincrement : {false, true}) {
        SCOPED_TRACE(autoincrement ? "AUTOINCREMENT" : "made now");
        const std::string name = autoincrement ? "counted" : "new";
        const fs::path store = folder_.path() / name;
        if (autoincrement) {
            ASSERT_TRUE(fs::create_directories(store));
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open((store / "attrclient.db").c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db,
                                   "CREATE TABLE held_value (id INTEGER PRIMARY KEY AUTOINCREMENT, volume INTEGER"
                                   " NOT NULL, file INTEGER NOT NULL, guard INTEGER NOT NULL, client BLOB NOT NULL,"
                                   " name BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL)",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
        }
        const char* const attribute = "user.attrclient.tests.Large";
        long long last = 0;
        std::string stale;
        for (int round = 0; round < 3; ++round) {
            // Each round through a driver of its own, as another process would.
            auto driver = DriverOf(name.c_str());
            Request large;
            large.Binary(u"Large", Tagged(6000, static_cast<unsigned char>('a' + round)));
            ASSERT_EQ(driver->Update(fd_, large), kStatusSuccess);
            const long long row = ReferredRow(fd_, attribute);
            EXPECT_GT(row, last) << "round " << round;
            last = row;
            if (round > 0) {
                // The reference of the removed value names no row, not the new one.
                const std::string now = RawAttribute(fd_, attribute);
                ASSERT_EQ(fsetxattr(fd_, attribute, stale.data(), stale.size(), 0), 0);
                EXPECT_EQ(driver->ReadBinary(fd_, u"Large").substr(0, 8), "absent") << "round " << round;
                ASSERT_EQ(fsetxattr(fd_, attribute, now.data(), now.size(), 0), 0);
            }
            stale = RawAttribute(fd_, attribute);
            ASSERT_EQ(driver->Remove(fd_, u"Large"), kStatusSuccess);
            EXPECT_EQ(StoreNumber(store, ("SELECT count(*) FROM held_value WHERE id >= " + std::to_string(row)).c_str()),
                      0)
                << "the removed row, the largest, is gone";
        }
        EXPECT_EQ(IntegrityOf(store), "ok");
    }
}

TEST_F(StoreIsolationTest, ValuesTheFirstLayoutKeptInTheDatabaseStillRead) {
    // Two files with a value the first layout kept in its one table: one
    // whose marker of that layout says the database may hold its values, one
    // whose marker says it holds none (so its row was left behind, stale).
    const int stale = folder_.Open("stale");
    ASSERT_EQ(fsetxattr(fd_, "user.attrclient.db", "1", 1, 0), 0);
    ASSERT_EQ(fsetxattr(stale, "user.attrclient.db", "0", 1, 0), 0);
    const fs::path store = folder_.path() / "store";
    ASSERT_TRUE(fs::create_directories(store));
    std::string sql =
        "CREATE TABLE file_value (volume INTEGER NOT NULL, file INTEGER NOT NULL,"
        " guard INTEGER NOT NULL, client BLOB NOT NULL, name BLOB NOT NULL,"
        " type INTEGER NOT NULL, data BLOB NOT NULL,"
        " PRIMARY KEY (volume, file, guard, client, name)) WITHOUT ROWID;";
    for (const int fd : {fd_, stale}) {
        FileIdentity identity;
        ASSERT_EQ(posix::FileRef::OwnDescriptor(static_cast<std::uint32_t>(fd)).Identify(&identity), 0);
        // Client "tests", name "Big" (UTF-16LE), a binary of three bytes.
        sql += "INSERT INTO file_value VALUES (" + std::to_string(static_cast<long long>(identity.volume)) + ", " +
               std::to_string(static_cast<long long>(identity.file)) + ", " +
               std::to_string(static_cast<long long>(identity.guard)) +
               ", x'74006500730074007300', x'420069006700', 2, x'010203');";
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store / "attrclient.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    setenv("ATTRCLIENT_STORE", store.c_str(), 1);
    LinuxDriver driver;
    EXPECT_EQ(driver.ReadBinary(fd_, u"Big"), std::string("\x01\x02\x03"));
    EXPECT_EQ(driver.ReadBinary(stale, u"Big"), "absent") << "a stale row of the first layout stays out";
    EXPECT_EQ(driver.Query(stale, {u"x"}, kQueryAllValues).bag().Count(), 1u);
    EXPECT_EQ(StoreNumber(store, "SELECT count(*) FROM sqlite_master WHERE name = 'file_value'"), 0);

    // Written again, the value is the store's own; removed, it is gone.
    Request again;
    again.Binary(u"Big", Tagged(6000, 'n'));
    ASSERT_EQ(driver.Update(fd_, again), kStatusSuccess);
    EXPECT_EQ(driver.ReadBinary(fd_, u"Big"), AsText(Tagged(6000, 'n')));
    ASSERT_EQ(driver.Remove(fd_, u"Big"), kStatusSuccess);
    EXPECT_EQ(driver.ReadBinary(fd_, u"Big"), "absent");
    close(stale);
}

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
