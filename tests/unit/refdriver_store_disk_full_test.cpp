// The store's database on a small file system that is then filled: the
// commit of a value written in place of its row, or of a new row, fails for
// real, the update says the disk is full, the value it would have replaced
// stays, and the database stays intact. Needs root for the loop mount;
// skipped elsewhere.
#if !defined(_WIN32)

#include "refdriver_linux_store_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

namespace attrclient::refdriver::testing {
namespace {

int Run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An 8 MB ext4 image mounted on a folder, unmounted at the end whatever happens.
class SmallVolume {
public:
    explicit SmallVolume(const fs::path& folder) : image_(folder / "volume.img"), mount_(folder / "volume") {
        fs::create_directories(mount_);
        mounted_ = Run("dd if=/dev/zero of=" + image_.string() + " bs=1M count=8") == 0 &&
                   Run("mkfs.ext4 -q -F " + image_.string()) == 0 &&
                   Run("mount -o loop " + image_.string() + " " + mount_.string()) == 0;
    }
    ~SmallVolume() {
        if (mounted_) Run("umount " + mount_.string());
    }
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return mount_; }

private:
    fs::path image_, mount_;
    bool mounted_ = false;
};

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

}  // namespace
}  // namespace attrclient::refdriver::testing

#endif
