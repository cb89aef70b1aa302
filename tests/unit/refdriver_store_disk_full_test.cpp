// The store's database on a small file system that is then filled: the
// commit of a value written in place of its row, or of a new row, fails for
// real, the update says the disk is full, the value it would have replaced
// stays, and the database stays intact; a reader that opens the database
// afresh on the full, or the read-only, volume still reads it. Needs root
// for the loop mount; skipped elsewhere.
#if !defined(_WIN32)

#include "refdriver_linux_store_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

namespace attrclient::refdriver::testing {
namespace {

// Writes a file until the volume has no room left.
void Fill(const fs::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    static const char block[64 * 1024] = {};
    while (std::fwrite(block, 1, sizeof block, out) == sizeof block && std::fflush(out) == 0) {
    }
    std::fclose(out);
}

TEST(StoreDiskFull, ACommitOnAFullDiskIsReportedAndTheOldValueStays) {
    if (geteuid() != 0) GTEST_SKIP() << "a loop mount needs root";
    TempFolder folder;
    SmallVolume volume(folder.path());
    if (!volume.mounted()) GTEST_SKIP() << "no loop mount here";
    setenv("ATTRCLIENT_STORE", (volume.path() / "store").c_str(), 1);
    const int fd = folder.Open("data");  // on /tmp: its attributes are not on the small volume
    {
        LinuxDriver driver;
        Request first;
        first.Binary(u"V", Tagged(6000, 'a')).Binary(u"K", Tagged(6000, 'k'));
        ASSERT_EQ(driver.Update(fd, first), kStatusSuccess);

        Fill(volume.path() / "filler");
        // Large enough that the freed pages of earlier rows cannot take it.
        // V's attribute refers to its row: written in place of it.
        Request second;
        second.Binary(u"V", Tagged(60000, 'b'));
        EXPECT_EQ(driver.Update(fd, second), kStatusDiskFull);
        EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"V"), AsText(Tagged(6000, 'a')));
        Request fresh;
        fresh.Binary(u"N", Tagged(60000, 'n'));
        EXPECT_EQ(driver.Update(fd, fresh), kStatusDiskFull);
        EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"N"), "absent");
        EXPECT_EQ(driver.ReadBinary(fd, u"K"), AsText(Tagged(6000, 'k'))) << "the driver goes on";

        fs::remove(volume.path() / "filler");
        ASSERT_EQ(driver.Update(fd, second), kStatusSuccess);
        EXPECT_EQ(LinuxDriver().ReadBinary(fd, u"V"), AsText(Tagged(60000, 'b')));
    }
    EXPECT_EQ(IntegrityOf(volume.path() / "store"), "ok");
    close(fd);
    unsetenv("ATTRCLIENT_STORE");
}

// What a store on a volume that can take nothing more gives a reader that
// opens it afresh: the database's values and the file's own, whether the log
// and its index were kept (as this version leaves them) or removed (as an
// earlier version's last connection did); writes say why they cannot be.
TEST(StoreDiskFull, AFreshReaderOfAFullOrReadOnlyStoreReadsEveryValue) {
    if (geteuid() != 0) GTEST_SKIP() << "a loop mount needs root";
    struct Case {
        const char* what;
        bool readOnly;
        bool companionsRemoved;
        std::uint32_t writeStatus;
    };
    const Case cases[] = {
        {"full", false, false, kStatusDiskFull},
        {"full, log removed by an earlier version", false, true, kStatusDiskFull},
        {"read-only", true, false, kStatusMediaWriteProtected},
        {"read-only, log removed by an earlier version", true, true, kStatusMediaWriteProtected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        SmallVolume volume(folder.path());
        if (!volume.mounted()) GTEST_SKIP() << "no loop mount here";
        const fs::path store = volume.path() / "store";
        setenv("ATTRCLIENT_STORE", store.c_str(), 1);
        const int fd = folder.Open("data");
        {
            LinuxDriver writer;
            Request request;
            request.Binary(u"Held", Tagged(6000, 'h')).Binary(u"Inline", Tagged(20, 'i'));
            ASSERT_EQ(writer.Update(fd, request), kStatusSuccess);
        }
        // No connection is open now: the next one is a fresh process's first.
        if (c.companionsRemoved)
            for (const char* companion : {"attrclient.db-wal", "attrclient.db-shm"}) fs::remove(store / companion);
        Fill(volume.path() / "filler");
        if (c.readOnly) {
            ASSERT_TRUE(volume.RemountReadOnly());
        }

        LinuxDriver reader;
        ReplyBag reply = reader.Query(fd, {u"Held", u"Inline"});
        EXPECT_EQ(reply.status(), kStatusSuccess);
        EXPECT_EQ(AsText(reply.Binary(u"Held")), AsText(Tagged(6000, 'h')));
        EXPECT_EQ(AsText(reply.Binary(u"Inline")), AsText(Tagged(20, 'i')));
        Request write;
        write.Binary(u"Other", Tagged(60000, 'o'));
        EXPECT_EQ(reader.Update(fd, write), c.writeStatus);
        EXPECT_EQ(reader.ReadBinary(fd, u"Held"), AsText(Tagged(6000, 'h'))) << "after the refused write";
        close(fd);
        unsetenv("ATTRCLIENT_STORE");
    }
}

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
