// The Linux stores behind the engine, on real files: values in the files' own
// attributes, what they cannot hold as database rows the attribute refers to,
// and no row left behind once nothing refers to it.
#if !defined(_WIN32)

#include "refdriver/posix/posix_driver.h"
#include "refdriver/posix/value_reference.h"
#include "refdriver/transaction_id.h"
#include "refdriver_engine_fixture.h"
#include "refdriver_linux_store_fixture.h"
#include "support/fault_allocator.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace attrclient::refdriver::testing {
namespace {

using attrclient::testing::FaultAllocator;
using attrclient::testing::WalkAllocationFailures;
using posix::PosixDriver;

// Drives a PosixDriver with updates and queries on real files, then compares three views of the
// outcome: the reply, the raw attributes on the file and the rows in the store's database. The
// fixture makes a fresh folder, points ATTRCLIENT_STORE into it and opens one file; the inherited
// calls reach the driver through driver(), and the checks go round it with RawAttribute and
// StoreNumber. Expected attribute sizes include one type byte before the value, and expected
// listing counts include one entry beyond the values. The allocation failure test at the end
// stands apart from the fixture and sets up its own folder, variable and drivers.
class LinuxStoreTest : public ::testing::Test, public DescriptorCalls<LinuxStoreTest> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/attrclient-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The driver_ member is already constructed when this runs, so the tests count on the
        // store's path being read later than that. A call made before this line could open a store
        // outside the test's folder.
        setenv("ATTRCLIENT_STORE", (dir_ / "store").c_str(), 1);
        fd_ = OpenFile("data");
    }
    void TearDown() override {
        // The driver goes before the folder does, so that it no longer uses a database whose files
        // are being deleted.
        driver_.reset();
        // Negative while no file is open, as between the close and the reopening in the inode
        // test.
        if (fd_ >= 0) close(fd_);
        unsetenv("ATTRCLIENT_STORE");
        fs::remove_all(dir_);
    }

    int OpenFile(const std::string& name) {
        // Without O_EXCL an existing name opens the same file again. The caller owns the
        // descriptor: TearDown closes only fd_.
        const int fd = open((dir_ / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        return fd;
    }

    // Every update here reaches the stores: a call that fails fails the test.
    std::uint32_t Update(int fd, Request& request, std::uint32_t flags = 0, std::u16string_view client = u"tests") {
        // UpdateAnswer appends the client name, handle, transaction and flags to the request
        // itself, so a Request serves for one update only. This method hides the base's Update but
        // does not override it: the base's Remove still calls the base's own, without the check
        // below.
        const Answer answer = UpdateAnswer(fd, request, flags, client);
        EXPECT_EQ(answer.error, 0u);
        return StatusOf(answer);
    }

    // Rows the database holds for values; -1 when there is no database.
    int DatabaseRows() { return static_cast<int>(ValueRows(dir_ / "store")); }

    fs::path dir_;
    int fd_ = -1;
    // Held by pointer so that TearDown can end the driver at a chosen moment, ahead of the
    // members' own destruction.
    std::unique_ptr<PosixDriver> driver_ = std::make_unique<PosixDriver>();

private:
    // The base class calls the private driver() on the derived object, which needs this
    // friendship.
    friend DescriptorCalls<LinuxStoreTest>;
    PosixDriver& driver() { return *driver_; }
};

TEST_F(LinuxStoreTest, AValueLivesInAnAttributeOfItsOwnWithItsTypeFirst) {
    Request request;
    request.String(u"Title", u"Hi").Qword(u"Size", 5);
    ASSERT_EQ(Update(fd_, request), kStatusSuccess);
    // Type byte 1, then the text as UTF-16 little-endian without a terminator: 1 + 2 * 2 = 5
    // bytes. The length is given because the content has zero bytes in it, at which a plain
    // literal would be cut short.
    EXPECT_EQ(RawAttribute(fd_, "user.attrclient.tests.Title"), std::string("\x01H\0i\0", 5));
    // Type byte 3, then the number's eight bytes with the lowest first, 9 in total.
    EXPECT_EQ(RawAttribute(fd_, "user.attrclient.tests.Size"), std::string("\x03\x05\0\0\0\0\0\0\0", 9));
    EXPECT_EQ(DatabaseRows(), -1) << "values in attributes need no database at all";
    ReplyBag reply = Query(fd_, {u"Title", u"Size"});
    EXPECT_EQ(reply.status(), kStatusSuccess);
    EXPECT_EQ(reply.String(u"Title"), u"Hi");
    EXPECT_EQ(reply.Qword(u"Size"), 5u);
}

// The first read of an attribute is offered less room once values have been
// small for a while; a value larger than that room still reads whole, by a
// query and by a listing, and so does a small one after it.
TEST_F(LinuxStoreTest, AValueThatOutgrowsTheRoomOfferedStillReadsWhole) {
    Request small;
    small.Binary(u"Grows", Bytes(8, 0x11)).Binary(u"Stays", Bytes(8, 0x22));
    ASSERT_EQ(Update(fd_, small), kStatusSuccess);
    // Enough small reads in a row for the room offered to shrink before the value grows.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Query(fd_, {u"Grows", u"Stays"}).Binary(u"Grows"), Bytes(8, 0x11));
    // Up, further up, down and up again, so that growth is met both from the start and after a
    // large value has been read.
    for (const std::size_t size : {300u, 3000u, 20u, 1000u}) {
        SCOPED_TRACE(size);
        const Bytes grown(size, 0x33);
        Request larger;
        larger.Binary(u"Grows", grown);
        ASSERT_EQ(Update(fd_, larger), kStatusSuccess);
        // The small value is asked for first, so the large one follows a read that needed little
        // room.
        ReplyBag reply = Query(fd_, {u"Stays", u"Grows"});
        EXPECT_EQ(reply.status(), kStatusSuccess);
        EXPECT_EQ(reply.Binary(u"Grows"), grown);
        EXPECT_EQ(reply.Binary(u"Stays"), Bytes(8, 0x22));
        // The listing flag asks for what the file holds, so the name x is only there to fill the
        // request and need not exist.
        EXPECT_EQ(Query(fd_, {u"x"}, kQueryAllValues).Binary(u"Grows"), grown);
        // Small reads again, so that the next size also meets a reader used to little room.
        for (int i = 0; i < 40; ++i) ASSERT_EQ(Query(fd_, {u"Stays"}).Binary(u"Stays"), Bytes(8, 0x22));
    }
}

TEST_F(LinuxStoreTest, AValueTooLargeForItsAttributeIsARowTheAttributeRefersTo) {
    const Bytes big(60000, 0x42), small(16, 0x17);
    Request first;
    first.Binary(u"Blob", big).String(u"Title", u"t");
    ASSERT_EQ(Update(fd_, first), kStatusSuccess);
    const std::string reference = RawAttribute(fd_, "user.attrclient.tests.Blob");
    // Only the reference is left in the attribute. A file system with room for 60000 bytes in an
    // attribute would fail here, since the rest of the test is about the row.
    ASSERT_EQ(reference.size(), posix::kReferenceBytes) << "too large for this file system's room";
    EXPECT_EQ(static_cast<unsigned char>(reference[0]), posix::kReferenceTag);
    EXPECT_EQ(DatabaseRows(), 1);
    EXPECT_EQ(Query(fd_, {u"Blob"}).Binary(u"Blob"), big);

    // Replaced by another large value: in the row the attribute refers to,
    // which is left as it is.
    for (unsigned char fill : {0x43, 0x44}) {
        Request again;
        again.Binary(u"Blob", Bytes(50000, fill));
        ASSERT_EQ(Update(fd_, again), kStatusSuccess);
        EXPECT_EQ(RawAttribute(fd_, "user.attrclient.tests.Blob"), reference);
        EXPECT_EQ(DatabaseRows(), 1);
        EXPECT_EQ(Query(fd_, {u"Blob"}).Binary(u"Blob"), Bytes(50000, fill));
    }

    // Back into the attribute: the row no longer counts, whatever is left of it.
    Request second;
    second.Binary(u"Blob", small);
    ASSERT_EQ(Update(fd_, second), kStatusSuccess);
    // Sixteen bytes of value and the type byte.
    EXPECT_EQ(RawAttribute(fd_, "user.attrclient.tests.Blob").size(), 17u);
    EXPECT_EQ(Query(fd_, {u"Blob"}).Binary(u"Blob"), small);
    ReplyBag all = Query(fd_, {u"x"}, kQueryAllValues);
    EXPECT_EQ(all.Binary(u"Blob"), small);
    // Blob, Title and the one extra entry. A fourth would mean that the row left from the large
    // value was listed beside the attribute.
    EXPECT_EQ(all.bag().Count(), 3u);

    Request third;
    third.Binary(u"Blob", big);
    // The value moves out to the database once more, while a row from its earlier time there may
    // still exist. The count below shows that Blob is still listed once.
    ASSERT_EQ(Update(fd_, third), kStatusSuccess);
    ReplyBag listed = Query(fd_, {u"x"}, kQueryAllValues);
    EXPECT_EQ(listed.Binary(u"Blob"), big);
    EXPECT_EQ(listed.String(u"Title"), u"t");
    EXPECT_EQ(listed.bag().Count(), 3u);

    // A removal reclaims the row it ends, and any other the file left behind.
    Request removal;
    // A removal names its values with empty content; the flag on the update is what makes it a
    // removal.
    removal.Binary(u"Blob", {}).Binary(u"Title", {});
    ASSERT_EQ(Update(fd_, removal, kUpdateRemoveValues), kStatusSuccess);
    EXPECT_EQ(DatabaseRows(), 0);
    EXPECT_EQ(RawAttribute(fd_, "user.attrclient.tests.Title"), "absent");
    EXPECT_EQ(Query(fd_, {u"Blob", u"Title"}).status(), kStatusSomeAbsent);
}

TEST_F(LinuxStoreTest, AFileWhoseAttributeRoomIsFullMarksValuesKeptByIdentityAndRefusesNewNames) {
    // A small value, then more until not even a mark fits for a new name.
    Request early;
    early.Qword(u"Early", 1);
    ASSERT_EQ(Update(fd_, early), kStatusSuccess);
    const auto filler = [](int i) {
        const std::string name = "Filler" + std::to_string(i);
        return std::u16string(name.begin(), name.end());
    };
    int fillers = 0;
    std::uint32_t status = kStatusSuccess;
    for (; fillers < 1000 && status == kStatusSuccess; ++fillers) {
        Request one;
        one.Qword(filler(fillers), static_cast<std::uint64_t>(fillers));
        status = Update(fd_, one);
    }
    --fillers;
    ASSERT_EQ(status, kStatusDiskFull) << "a new name with no room even for its mark is refused";
    const std::u16string refused = filler(fillers);
    EXPECT_EQ(Query(fd_, {refused}).status(), kStatusSomeAbsent) << "and is no value";
    const std::uint32_t listed = Query(fd_, {u"x"}, kQueryAllValues).bag().Count();

    // An older value's attribute takes the mark of the value kept by identity.
    const Bytes big(6000, 0x61);
    Request large;
    large.Binary(u"Early", big);
    ASSERT_EQ(Update(fd_, large), kStatusSuccess);
    EXPECT_EQ(RawAttribute(fd_, "user.attrclient.tests.Early").size(), posix::kKeyedMarkBytes);
    EXPECT_EQ(Query(fd_, {u"Early"}).Binary(u"Early"), big);
    EXPECT_EQ(Query(fd_, {u"x"}, kQueryAllValues).bag().Count(), listed) << "listed once each";

    // A later write in its attribute is the value, and the row no value,
    // even once that attribute goes by other means than the store.
    Request small;
    small.Binary(u"Early", Bytes(4, 0x62));
    ASSERT_EQ(Update(fd_, small), kStatusSuccess);
    EXPECT_EQ(Query(fd_, {u"Early"}).Binary(u"Early"), Bytes(4, 0x62));
    ASSERT_EQ(fremovexattr(fd_, "user.attrclient.tests.Early"), 0);
    EXPECT_EQ(Query(fd_, {u"Early"}).status(), kStatusSomeAbsent) << "the older value kept by identity is gone";
    EXPECT_EQ(Query(fd_, {u"x"}, kQueryAllValues).bag().Count(), listed - 1) << "and is not listed";

    // Marked again, then removed: nothing is left behind that could come back.
    ASSERT_EQ(Update(fd_, small), kStatusSuccess);
    ASSERT_EQ(Update(fd_, large), kStatusSuccess);
    EXPECT_EQ(Query(fd_, {u"Early"}).Binary(u"Early"), big);
    Request gone;
    gone.Binary(u"Early", {}).Binary(refused, {});
    ASSERT_EQ(Update(fd_, gone, kUpdateRemoveValues), kStatusSuccess);
    EXPECT_EQ(Query(fd_, {u"Early", refused}).status(), kStatusSomeAbsent);
    EXPECT_FALSE(Query(fd_, {u"Early", refused}).Has(refused));
    EXPECT_EQ(StoreNumber(dir_ / "store", "SELECT count(*) FROM keyed_value WHERE name = x'4500610072006c007900'"), 0);
    EXPECT_EQ(Query(fd_, {u"Filler0"}).Qword(u"Filler0"), 0u) << "the other values stay";
}

TEST_F(LinuxStoreTest, SmallValuesWrittenByTheEarlierLayoutStillRead) {
    // Type byte and bytes, beside the marker the earlier layout kept.
    ASSERT_EQ(fsetxattr(fd_, "user.attrclient.tests.Title", "\x01H\0i\0", 5, 0), 0);
    ASSERT_EQ(fsetxattr(fd_, "user.attrclient.db", "0", 1, 0), 0);
    ReplyBag reply = Query(fd_, {u"Title"});
    EXPECT_EQ(reply.status(), kStatusSuccess);
    EXPECT_EQ(reply.String(u"Title"), u"Hi");
    EXPECT_EQ(Query(fd_, {u"x"}, kQueryAllValues).bag().Count(), 2u) << "the marker is no value";
}

TEST_F(LinuxStoreTest, FilesWithoutUserAttributesKeepTheirValuesInTheDatabase) {
    // User attributes are for regular files and folders only; a pipe has none.
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // Opening a pipe for both reading and writing does not wait for another process at its other
    // end.
    const int pipe = open((dir_ / "pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    Request request;
    request.String(u"Title", u"piped").Qword(u"N", 1);
    ASSERT_EQ(Update(pipe, request), kStatusSuccess);
    // One row for each value, since not even a reference can be put on a pipe.
    EXPECT_EQ(DatabaseRows(), 2);
    ReplyBag reply = Query(pipe, {u"Title", u"N", u"Absent"});
    // One missing name changes the status of the whole reply, but the values that were found are
    // still in it.
    EXPECT_EQ(reply.status(), kStatusSomeAbsent);
    EXPECT_EQ(reply.String(u"Title"), u"piped");
    EXPECT_EQ(Query(pipe, {u"x"}, kQueryAllValues).bag().Count(), 3u);
    Request removal;
    removal.Binary(u"Title", {});
    ASSERT_EQ(Update(pipe, removal, kUpdateRemoveValues), kStatusSuccess);
    EXPECT_EQ(DatabaseRows(), 1);
    close(pipe);
}

TEST_F(LinuxStoreTest, FilesWhoseIdentityDoesNotLastKeepNoValues) {
    // A pipe's or a pseudo-terminal's inode number is given to the next one
    // made: a value kept for it would be read on that one.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const struct {
        const char* what;
        int fd;
    } cases[] = {{"a pipe", ends[0]}, {"a pseudo-terminal", terminal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Request request;
        request.String(u"Title", u"fleeting");
        EXPECT_EQ(Update(c.fd, request), kStatusNotSupported);
        EXPECT_EQ(Query(c.fd, {u"Title"}).status(), kStatusNotSupported);
        EXPECT_EQ(Query(c.fd, {u"x"}, kQueryAllValues).status(), kStatusNotSupported);
        EXPECT_EQ(Remove(c.fd, u"Title"), kStatusSuccess) << "there is nothing to remove";
    }
    EXPECT_LE(DatabaseRows(), 0) << "nothing was kept for them";
    for (const int fd : {ends[0], ends[1], terminal, master}) close(fd);
}

// An overlay of a lower folder, mounted for one test and unmounted however it ends.
class OverlayMount {
public:
    explicit OverlayMount(const fs::path& base) : base_(base) {
        for (const char* part : {"lower", "upper", "work", "merged"}) fs::create_directories(base / part);
        std::ofstream(base / "lower" / "image") << "from the image\n";
        std::ofstream(base / "lower" / "large") << "from the image\n";
        const std::string options = "lowerdir=" + (base / "lower").string() + ",upperdir=" +
                                    (base / "upper").string() + ",workdir=" + (base / "work").string();
        options_ = options;
        mounted_ = mount("overlay", (base / "merged").c_str(), "overlay", 0, options.c_str()) == 0;
    }
    bool Remount() {
        if (mounted_ && umount2((base_ / "merged").c_str(), 0) != 0) return false;
        mounted_ = mount("overlay", (base_ / "merged").c_str(), "overlay", 0, options_.c_str()) == 0;
        return mounted_;
    }
    ~OverlayMount() {
        if (mounted_ && umount2((base_ / "merged").c_str(), 0) != 0) umount2((base_ / "merged").c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    fs::path Merged(const char* name) const { return base_ / "merged" / name; }
    bool CopiedUp(const char* name) const { return fs::exists(base_ / "upper" / name); }

private:
    fs::path base_;
    std::string options_;
    bool mounted_ = false;
};

TEST_F(LinuxStoreTest, ValuesOfAnImageLayerFileSurviveItsCopyUp) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: mounts an overlay";
    OverlayMount overlay(dir_ / "overlay");
    ASSERT_TRUE(overlay.mounted()) << std::strerror(errno);
    const std::u16string client(200, u'\u00E9');  // no attribute name holds it: kept by identity
    {
        // Kept by identity while the file is still the lower layer's, then copied up by a chmod.
        const int fd = open(overlay.Merged("image").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Request request;
        request.String(u"Title", u"before the copy");
        ASSERT_EQ(Update(fd, request, 0, client), kStatusSuccess);
        ASSERT_FALSE(overlay.CopiedUp("image"));
        ASSERT_EQ(fchmod(fd, 0640), 0);
        ASSERT_TRUE(overlay.CopiedUp("image"));
        EXPECT_EQ(Query(fd, {u"Title"}, 0, client).String(u"Title"), u"before the copy");
        close(fd);
    }
    {
        // A value too large for the upper layer's attributes: the write that
        // copies the file up goes to the database and refers to its row.
        const int fd = open(overlay.Merged("large").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const Bytes big(6000, 0x5a);
        Request request;
        request.Binary(u"Scan", big);
        ASSERT_EQ(Update(fd, request), kStatusSuccess);
        ASSERT_TRUE(overlay.CopiedUp("large"));
        ReplyBag reply = Query(fd, {u"Scan"});
        EXPECT_EQ(reply.status(), kStatusSuccess);
        if (reply.status() == kStatusSuccess) {
            EXPECT_EQ(reply.Binary(u"Scan"), big);
        }
        close(fd);
    }
    // Mounted again, the overlay finds each file's origin again: the values
    // stay, where it has the same device number (identities name it).
    struct stat before {};
    ASSERT_EQ(stat(overlay.Merged("image").c_str(), &before), 0);
    ASSERT_TRUE(overlay.Remount()) << std::strerror(errno);
    const int image = open(overlay.Merged("image").c_str(), O_RDONLY | O_CLOEXEC);
    const int large = open(overlay.Merged("large").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(image, 0);
    ASSERT_GE(large, 0);
    struct stat after {};
    ASSERT_EQ(fstat(image, &after), 0);
    if (after.st_dev != before.st_dev) {
        close(image);
        close(large);
        GTEST_SKIP() << "mounted again with another device number";
    }
    EXPECT_EQ(Query(image, {u"Title"}, 0, client).String(u"Title"), u"before the copy");
    EXPECT_EQ(Query(large, {u"Scan"}).Binary(u"Scan"), Bytes(6000, 0x5a));
    close(image);
    close(large);
}

TEST_F(LinuxStoreTest, AFileOfAnOverlayGivenTheInodeNumberOfADeletedOneReadsNoneOfItsValues) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: mounts an overlay";
    // On a file system of its own, where no other program takes the inode
    // number given back.
    SmallVolume volume(dir_);
    if (!volume.mounted()) GTEST_SKIP() << "no loop mount here";
    OverlayMount overlay(volume.path() / "overlay");
    ASSERT_TRUE(overlay.mounted()) << std::strerror(errno);
    const std::u16string client(200, u'\u00E9');  // kept by identity alone
    const fs::path made = overlay.Merged("made");
    int fd = open(made.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    Request request;
    request.String(u"Title", u"of the deleted file");
    ASSERT_EQ(Update(fd, request, 0, client), kStatusSuccess);
    struct stat deleted {};
    ASSERT_EQ(fstat(fd, &deleted), 0);
    close(fd);
    ASSERT_EQ(unlink(made.c_str()), 0);
    // The upper layer gives the number to one of the next files made.
    fd = -1;
    for (int i = 0; i < 64 && fd < 0; ++i) {
        const int next = open(overlay.Merged(("new" + std::to_string(i)).c_str()).c_str(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(next, 0);
        struct stat st {};
        ASSERT_EQ(fstat(next, &st), 0);
        if (st.st_ino == deleted.st_ino) fd = next;
        else close(next);
    }
    if (fd < 0) GTEST_SKIP() << "no new file was given the deleted one's inode number";
    EXPECT_EQ(Query(fd, {u"Title"}, 0, client).status(), kStatusSomeAbsent);
    close(fd);
}

TEST_F(LinuxStoreTest, NamesTooLongForAnAttributeGoToTheDatabase) {
    // Linux allows 255 bytes for an attribute's name, so this client name alone is past the limit
    // whatever the value is called.
    const std::u16string client(200, u'\u00E9');  // 400 bytes as UTF-8
    Request request;
    request.String(u"Title", u"long client");
    ASSERT_EQ(Update(fd_, request, 0, client), kStatusSuccess);
    EXPECT_EQ(DatabaseRows(), 1);
    EXPECT_EQ(Query(fd_, {u"Title"}, 0, client).String(u"Title"), u"long client");
    EXPECT_EQ(Query(fd_, {u"Title"}).status(), kStatusSomeAbsent) << "not under another client name";
}

TEST_F(LinuxStoreTest, ClientAndValueNamesCannotBeConfused) {
    // Joined with plain dots, client a.b with value c and client a with value b.c both give a.b.c.
    // The second update would then overwrite the first.
    Request one, two;
    one.String(u"c", u"client a.b");
    two.String(u"b.c", u"client a");
    ASSERT_EQ(Update(fd_, one, 0, u"a.b"), kStatusSuccess);
    ASSERT_EQ(Update(fd_, two, 0, u"a"), kStatusSuccess);
    EXPECT_EQ(Query(fd_, {u"c"}, 0, u"a.b").String(u"c"), u"client a.b");
    EXPECT_EQ(Query(fd_, {u"b.c"}, 0, u"a").String(u"b.c"), u"client a");
    // One value and the extra entry. A listing that matched only the prefix "a." would also pick
    // up the value of client a.b and count three.
    EXPECT_EQ(Query(fd_, {u"x"}, kQueryAllValues, u"a").bag().Count(), 2u);
    EXPECT_EQ(Query(fd_, {u"x"}, kQueryAllValues, u"a.b").bag().Count(), 2u);
}

TEST_F(LinuxStoreTest, ANewFileInAnOldInodeSeesNoneOfTheOldValues) {
    Request request;
    // Large enough to need a row. Deleting the file takes its attributes away, but the row in the
    // database can outlive it.
    request.Binary(u"Blob", Bytes(60000, 1));
    ASSERT_EQ(Update(fd_, request), kStatusSuccess);
    struct stat old {};
    fstat(fd_, &old);
    // The inode is freed only when both its last name and its last descriptor are gone, so the
    // close is needed as well as the unlink.
    close(fd_);
    fd_ = -1;
    unlink((dir_ / "data").c_str());
    // The file system is free to give the inode number out again, and often does.
    fd_ = OpenFile("again");
    struct stat fresh {};
    fstat(fd_, &fresh);
    // Expected in either case; the message tells which of the two this run met.
    EXPECT_EQ(Query(fd_, {u"Blob"}).status(), kStatusSomeAbsent)
        << (fresh.st_ino == old.st_ino ? "with the inode reused" : "with a new inode");
}

TEST_F(LinuxStoreTest, AFileThatMayNotChangeGetsNoValuesElsewhere) {
    Request kept;
    kept.String(u"Kept", u"ok");
    ASSERT_EQ(Update(fd_, kept), kStatusSuccess);
    int flags = 0;
    ASSERT_EQ(ioctl(fd_, FS_IOC_GETFLAGS, &flags), 0);
    const int immutable = flags | FS_IMMUTABLE_FL;
    // Setting the flag takes a privilege and a file system that supports it, so a refusal skips
    // the test.
    if (ioctl(fd_, FS_IOC_SETFLAGS, &immutable) != 0) GTEST_SKIP() << "cannot make a file immutable here";
    Request request, removal;
    request.String(u"Title", u"not allowed");
    const std::uint32_t written = Update(fd_, request);
    removal.Binary(u"Kept", {});
    const std::uint32_t removed = Update(fd_, removal, kUpdateRemoveValues);
    // The old flags come back before anything is checked, which is why both statuses are kept in
    // variables. An immutable file cannot be deleted, and TearDown has to delete it.
    ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    EXPECT_EQ(written, kStatusAccessDenied);
    // Zero rows and no database at all (-1) are both right.
    EXPECT_LE(DatabaseRows(), 0) << "the database is no way round the file's own rule";
    EXPECT_EQ(removed, kStatusAccessDenied) << "nor is a removal that did not happen a success";
    // The type byte and two UTF-16 units: the value is still there in full.
    EXPECT_EQ(RawAttribute(fd_, "user.attrclient.tests.Kept").size(), 5u);
}

TEST_F(LinuxStoreTest, AHandleThatIsNoLongerOpenIsRefused) {
    const int fd = OpenFile("other");
    // Has to be taken while the file is open, as it is derived from the descriptor. The request
    // below is built by hand for the same reason: Query would work out the transaction from a
    // closed descriptor.
    const std::uint32_t txn = TransactionOfDescriptor(fd);
    close(fd);
    Request request;
    request.String(u"$ClientName", u"tests").Dword(u"$TxnId", txn).Dword(u"$FileHandle", static_cast<std::uint32_t>(fd));
    request.Dword(u"$QueryFlags", 0).Dword(u"$NumAttrs", 1).Byte(u"Title", 1);
    EXPECT_EQ(ReplyBag(Call(protocol::IOCTL_ATTR_QUERY_VALUES, request.bytes(), 2048).bytes).status(),
              kStatusInvalidHandle);
}

// The caller closed the file it announced and its descriptor number now names
// another file it opened. A query reads that file's attributes through the
// caller's own descriptor, as fgetxattr would; whatever leads to the
// database (a row, a listing) and every update are refused, as the
// transaction id names another file.
TEST_F(LinuxStoreTest, ADescriptorReusedForAnotherFileReadsOnlyItsAttributes) {
    const int other = OpenFile("other");
    Request values;
    values.String(u"Title", u"other's").Binary(u"Blob", Bytes(60000, 7));
    ASSERT_EQ(Update(other, values), kStatusSuccess);
    ASSERT_EQ(RawAttribute(other, "user.attrclient.tests.Blob").size(), posix::kReferenceBytes);
    const std::uint32_t announced = TransactionOfDescriptor(fd_);
    ASSERT_EQ(dup2(other, fd_), fd_);
    close(other);

    auto query = [&](std::initializer_list<std::u16string_view> names, std::uint32_t flags) {
        Request request;
        request.String(u"$ClientName", u"tests").Dword(u"$TxnId", announced);
        request.Dword(u"$FileHandle", static_cast<std::uint32_t>(fd_)).Dword(u"$QueryFlags", flags);
        request.Dword(u"$NumAttrs", static_cast<std::uint32_t>(names.size()));
        for (const auto name : names) request.Byte(name, 1);
        return ReplyBag(Call(protocol::IOCTL_ATTR_QUERY_VALUES, request.bytes(), 1 << 17).bytes);
    };
    ReplyBag inline_ = query({u"Title"}, 0);
    EXPECT_EQ(inline_.status(), kStatusSuccess);
    EXPECT_EQ(inline_.String(u"Title"), u"other's");
    const struct {
        const char* what;
        std::initializer_list<std::u16string_view> names;
        std::uint32_t flags;
    } refused[] = {{"a row", {u"Blob"}, 0},
                   {"an inline value and a row", {u"Title", u"Blob"}, 0},
                   {"a name without attribute", {u"Absent"}, 0},
                   {"a listing", {u"x"}, kQueryAllValues},
                   {"the names", {u"x"}, kQueryValueNames}};
    for (const auto& c : refused) {
        ReplyBag reply = query(c.names, c.flags);
        EXPECT_EQ(reply.status(), kStatusInvalidHandle) << c.what;
        EXPECT_EQ(reply.bag().Count(), 1u) << c.what << ": nothing but the status";
    }

    Request update;
    update.String(u"$ClientName", u"tests").Dword(u"$TxnId", announced);
    update.Dword(u"$FileHandle", static_cast<std::uint32_t>(fd_)).Dword(u"$UpdateFlags", 0);
    update.String(u"Title", u"overwritten");
    EXPECT_EQ(StatusOf(Call(protocol::IOCTL_ATTR_UPDATE_VALUES, update.bytes(), 4)), kStatusInvalidHandle);
    EXPECT_EQ(RawAttribute(fd_, "user.attrclient.tests.Title"), std::string("\x01o\0t\0h\0e\0r\0'\0s\0", 15));
}

// On tmpfs every size stays in the attribute: values small and large, and
// around the size of a first read, in any order, read back whole, whether
// named or listed, once or again.
TEST_F(LinuxStoreTest, ValuesOfEverySizeInTheirAttributesReadBackWhole) {
    // TearDown knows nothing of this second folder, so the test closes its file and removes it on
    // the skip below and at its end.
    char pattern[] = "/dev/shm/attrclient-store-XXXXXX";
    if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm here";
    const fs::path shm = pattern;
    const int fd = open((shm / "data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto sized = [](std::size_t size) {
        Bytes bytes(size);
        // The content depends on the size as well as the position, so a value that is shifted or
        // taken for another shows. Size 10 starts 10, 23, 36; size 8192 starts 0, 13, 26.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + size);
        return bytes;
    };
    // With the type byte, Edge fills exactly 8192 bytes and OverEdge goes one past that. Largest
    // comes to 65536, the most Linux allows in one attribute.
    const struct {
        std::u16string_view name;
        std::size_t size;
    } values[] = {{u"Tiny", 10}, {u"Big", 60000}, {u"After", 5}, {u"Edge", 8191}, {u"OverEdge", 8192},
                  {u"Largest", 65535}, {u"Mid", 30000}, {u"Last", 1}};
    Request request;
    for (const auto& v : values) request.Binary(v.name, sized(v.size));
    request.Qword(u"Count", 42).String(u"Title", u"after a large one");
    ASSERT_EQ(Update(fd, request), kStatusSuccess);
    // Tried on the largest value: if it is not in its attribute whole, this system cannot show
    // what the test is after.
    if (RawAttribute(fd, "user.attrclient.tests.Largest").size() != 65536) {
        close(fd);
        fs::remove_all(shm);
        GTEST_SKIP() << "/dev/shm does not keep large attributes";
    }
    // The second round uses the same driver, with whatever the first round left in it.
    for (int round = 0; round < 2; ++round) {
        for (const std::uint32_t flags : {0u, kQueryAllValues}) {
            // Asked for in another order than they were written, so that large and small reads
            // alternate differently.
            ReplyBag reply = flags == 0 ? Query(fd, {u"Big", u"Count", u"Tiny", u"Largest", u"Title", u"After", u"Edge",
                                                     u"OverEdge", u"Mid", u"Last"})
                                        : Query(fd, {}, flags);
            EXPECT_EQ(reply.status(), kStatusSuccess);
            // The eight sized values, Count, Title and the one extra entry.
            EXPECT_EQ(reply.bag().Count(), 11u);
            for (const auto& v : values) EXPECT_EQ(reply.Binary(v.name), sized(v.size)) << v.size;
            EXPECT_EQ(reply.Qword(u"Count"), 42u);
            EXPECT_EQ(reply.String(u"Title"), u"after a large one");
            EXPECT_FALSE(reply.AnyModified());
        }
    }
    // A small value alone after the large ones, and the names alone.
    ReplyBag reply = Query(fd, {u"Tiny"});
    EXPECT_EQ(reply.Binary(u"Tiny"), sized(10));
    ReplyBag names = Query(fd, {}, kQueryValueNames);
    EXPECT_EQ(names.status(), kStatusSuccess);
    std::set<std::u16string> listed, expected{u"Count", u"Title"};
    for (const auto& v : values) expected.insert(std::u16string(v.name));
    // The names come back as strings under the keys 1 to 10. They are compared as a set, so their
    // order is free, but a name given twice would leave the set one short.
    for (int n = 1; n <= 10; ++n) {
        const std::string key = std::to_string(n);
        listed.insert(names.String(std::u16string(key.begin(), key.end())));
    }
    EXPECT_EQ(listed, expected);
    close(fd);
    fs::remove_all(shm);
}

// A reply of large values far larger than its output is measured, not kept:
// the size it names is enough for every value, and its retry reads them
// afresh. A retry that then finds its values grown past that size is kept,
// so that the third call (the library's last) is answered whatever they do.
TEST_F(LinuxStoreTest, ALargeReplyIsMeasuredAndItsRetryAlwaysEndsWithinThreeCalls) {
    char pattern[] = "/dev/shm/attrclient-store-XXXXXX";
    if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm here";
    const fs::path shm = pattern;
    const int fd = open((shm / "data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    constexpr int kBig = 24;  // 1.4 MB in all
    auto big = [](int i) { return u"Big" + std::u16string(1, static_cast<char16_t>(u'a' + i)); };
    Request update;
    for (int i = 0; i < kBig; ++i) update.Binary(big(i), Bytes(60000, static_cast<std::uint8_t>(i)));
    update.String(u"Note", u"between the large ones");
    ASSERT_EQ(Update(fd, update), kStatusSuccess);
    if (RawAttribute(fd, "user.attrclient.tests.Biga").size() != 60001) {
        close(fd);
        fs::remove_all(shm);
        GTEST_SKIP() << "/dev/shm does not keep large attributes";
    }
    Request query;
    query.String(u"$ClientName", u"tests").Dword(u"$TxnId", TransactionOfDescriptor(fd));
    query.Dword(u"$FileHandle", static_cast<std::uint32_t>(fd)).Dword(u"$QueryFlags", 0);
    query.Dword(u"$NumAttrs", kBig + 2);
    std::vector<std::u16string> names;
    for (int i = 0; i < kBig; ++i) names.push_back(big(i));
    names.insert(names.begin() + kBig / 2, u"Note");
    names.push_back(u"Absent");
    for (const auto& name : names) query.Byte(name, 1);
    const Bytes request = query.bytes();
    auto ask = [&](std::uint32_t offered, std::uint32_t* needed) {
        Answer answer = Call(protocol::IOCTL_ATTR_QUERY_VALUES, request, offered);
        if (answer.error == kErrorMoreData) std::memcpy(needed, answer.bytes.data(), 4);
        return answer;
    };
    auto set = [&](int i, std::size_t size, std::uint8_t fill) {
        Bytes content(1 + size, fill);
        content[0] = 2;  // binary
        const std::string name = "user.attrclient.tests.Big" + std::string(1, static_cast<char>('a' + i));
        ASSERT_EQ(fsetxattr(fd, name.c_str(), content.data(), content.size(), 0), 0);
    };

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::uint32_t needed = 0;
        ASSERT_EQ(ask(2048, &needed).error, kErrorMoreData);
        // Changed between the two calls: a kept reply would still show the old bytes.
        set(3, 60000, 0xA0);
        const Answer retry = ask(needed, &needed);
        ASSERT_EQ(retry.error, 0u);
        ReplyBag reply(retry.bytes);
        EXPECT_EQ(reply.status(), kStatusSomeAbsent);
        EXPECT_EQ(reply.String(u"Note"), u"between the large ones");
        EXPECT_EQ(reply.Binary(big(3)), Bytes(60000, 0xA0)) << "answered afresh";
        for (int i = 0; i < kBig; ++i)
            if (i != 3) EXPECT_EQ(reply.Binary(big(i)), Bytes(60000, static_cast<std::uint8_t>(i))) << i;
        set(3, 60000, 3);
    }

    std::uint32_t first = 0, second = 0, unused = 0;
    ASSERT_EQ(ask(2048, &first).error, kErrorMoreData);
    for (const int i : {5, 6}) set(i, 65535, 0xB0);
    ASSERT_EQ(ask(first, &second).error, kErrorMoreData) << "grown past the size named";
    EXPECT_GT(second, first);
    set(5, 100, 0xC0);
    const Answer third = ask(second, &unused);
    ASSERT_EQ(third.error, 0u);
    ReplyBag reply(third.bytes);
    EXPECT_EQ(reply.Binary(big(5)), Bytes(65535, 0xB0)) << "the second call's reply, kept";
    EXPECT_EQ(reply.Binary(big(6)), Bytes(65535, 0xB0));
    close(fd);
    fs::remove_all(shm);
}

// Every allocation of two rounds of a query of large values failing in turn
// (the second round starts from the memory the first left): each call fails
// for want of memory or answers every value whole.
TEST(LinuxStoreMemory, EveryAllocationFailureOfALargeQueryStillAnswersRightly) {
    char pattern[] = "/dev/shm/attrclient-store-XXXXXX";
    if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm here";
    const fs::path shm = pattern;
    setenv("ATTRCLIENT_STORE", (shm / "store").c_str(), 1);
    const int fd = open((shm / "data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The transaction and both requests are prepared before the walk, so that building them is no
    // part of what is made to fail.
    const std::uint32_t txn = TransactionOfDescriptor(fd);
    const struct {
        std::u16string_view name;
        std::size_t size;
    } values[] = {{u"Small", 100}, {u"Some", 3000}, {u"More", 9000}, {u"Big", 60000}, {u"Tiny", 2}};
    Request update;
    // The fill byte is the size modulo 256: 100, 184, 40, 96 and 2. They all differ, so one value
    // cannot pass for another.
    for (const auto& v : values) update.Binary(v.name, Bytes(v.size, static_cast<std::uint8_t>(v.size)));
    update.String(u"$ClientName", u"tests").Dword(u"$FileHandle", static_cast<std::uint32_t>(fd));
    update.Dword(u"$TxnId", txn).Dword(u"$UpdateFlags", 0);
    const Bytes updateBytes = update.bytes();
    Request query;
    query.String(u"$ClientName", u"tests").Dword(u"$TxnId", txn).Dword(u"$FileHandle", static_cast<std::uint32_t>(fd));
    query.Dword(u"$QueryFlags", 0).Dword(u"$NumAttrs", 5);
    for (const auto& v : values) query.Byte(v.name, 1);
    const Bytes queryBytes = query.bytes();
    // The size of output is the room offered to the driver; afterwards it is cut to the bytes
    // returned.
    auto call = [](posix::PosixDriver& driver, std::uint32_t code, const Bytes& input, Bytes& output) {
        std::uint32_t returned = 0;
        const std::uint32_t error = driver.Handle(code, 3, input.data(), static_cast<std::uint32_t>(input.size()),
                                                  output.data(), static_cast<std::uint32_t>(output.size()), &returned);
        output.resize(returned);
        return error;
    };
    {
        // The writer lives only in this block, so the queries below start from drivers that have
        // not seen these values.
        posix::PosixDriver writer;
        Bytes status(4);
        ASSERT_EQ(call(writer, protocol::IOCTL_ATTR_UPDATE_VALUES, updateBytes, status), 0u);
        ASSERT_EQ(status, Bytes(4, 0));
    }
    if (RawAttribute(fd, "user.attrclient.tests.Big").size() != 60001) {
        close(fd);
        fs::remove_all(shm);
        GTEST_SKIP() << "/dev/shm does not keep large attributes";
    }
    const std::uint64_t points = WalkAllocationFailures([&](FaultAllocator& allocator) {
        // A new driver for each run, so that runs differ in the allocation that fails and not in
        // what an earlier run left behind.
        posix::PosixDriver driver;
        std::vector<Bytes> replies;
        for (int round = 0; round < 2; ++round) {
            Bytes output(2048);
            // Counted from the start of the round: an answer of no memory is accepted only if an
            // allocation did fail since then. The loop then goes on with the same driver, which
            // has to stay usable after the failure.
            const std::uint64_t failedBefore = allocator.failures();
            const std::uint32_t first = call(driver, protocol::IOCTL_ATTR_QUERY_VALUES, queryBytes, output);
            if (first == kErrorOutOfMemory && allocator.failures() != failedBefore) continue;
            // The values come to 72102 bytes, far over the 2048 offered, so success here would be
            // as wrong as another error. The size needed is in the first four bytes.
            ASSERT_EQ(first, kErrorMoreData);
            std::uint32_t needed = 0;
            std::memcpy(&needed, output.data(), 4);
            output.assign(needed, 0);
            const std::uint32_t retried = call(driver, protocol::IOCTL_ATTR_QUERY_VALUES, queryBytes, output);
            if (retried == kErrorOutOfMemory && allocator.failures() != failedBefore) continue;
            ASSERT_EQ(retried, 0u);
            // Kept for later instead of being checked here, because parsing a reply could itself
            // meet the failure that is due.
            replies.push_back(output);
        }
        // Read with no failure to come: the reader allocates too.
        allocator.FailNone();
        for (const Bytes& bytes : replies) {
            ReplyBag reply(bytes);
            EXPECT_EQ(reply.status(), kStatusSuccess);
            for (const auto& v : values) EXPECT_EQ(reply.Binary(v.name), Bytes(v.size, static_cast<std::uint8_t>(v.size)));
        }
    });
    // Guards against a walk that passes because hardly an allocation was reached.
    EXPECT_GT(points, 3u);
    close(fd);
    unsetenv("ATTRCLIENT_STORE");
    fs::remove_all(shm);
}

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
