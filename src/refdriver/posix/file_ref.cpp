#include "refdriver/posix/file_ref.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace attrclient::refdriver::posix {
namespace {

long Checked(long result) { return result < 0 ? -errno : result; }

// Handle values above the largest descriptor name no descriptor at all.
int DescriptorOf(std::uint32_t handle) { return handle <= INT_MAX ? static_cast<int>(handle) : -1; }

}  // namespace

FileRef FileRef::OwnDescriptor(std::uint32_t handle) {
    FileRef ref;
    ref.fd_ = DescriptorOf(handle);
    return ref;
}

FileRef FileRef::PeerDescriptor(int pid, std::uint32_t handle) {
    FileRef ref;
    // A bad descriptor number still gets a path, which then names nothing.
    std::snprintf(ref.path_, sizeof ref.path_, "/proc/%d/fd/%u", pid, handle);
    return ref;
}

int FileRef::Identify(FileIdentity* identity) const {
    struct statx sx {};
    const unsigned mask = STATX_TYPE | STATX_INO | STATX_BTIME;
    if (own() && fd_ < 0) return EBADF;
    const int rc = own() ? statx(fd_, "", AT_EMPTY_PATH, mask, &sx) : statx(AT_FDCWD, path_, 0, mask, &sx);
    if (rc != 0) return errno;
    std::uint64_t guard = 0;
    if ((sx.stx_mask & STATX_BTIME) != 0) {
        guard = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
    } else if (S_ISREG(sx.stx_mode) || S_ISDIR(sx.stx_mode)) {
        guard = Generation();
    }
    *identity = FileIdentity{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, guard};
    return 0;
}

bool FileRef::TakesUserAttributes() const {
    struct statx sx {};
    const int rc = own() ? statx(fd_, "", AT_EMPTY_PATH, STATX_TYPE, &sx) : statx(AT_FDCWD, path_, 0, STATX_TYPE, &sx);
    return rc == 0 && (S_ISREG(sx.stx_mode) || S_ISDIR(sx.stx_mode));
}

std::uint64_t FileRef::Generation() const {
    int fd = fd_;
    if (!own()) fd = open(path_, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    int generation = 0;
    const bool got = ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
    if (!own()) close(fd);
    // Tagged so that a generation never equals a birth time.
    return got ? (std::uint64_t{1} << 63) | static_cast<std::uint32_t>(generation) : 0;
}

long FileRef::Get(const char* name, void* buffer, std::size_t size) const {
    return Checked(own() ? fgetxattr(fd_, name, buffer, size) : getxattr(path_, name, buffer, size));
}

int FileRef::Set(const char* name, const void* value, std::size_t size, int flags) const {
    return static_cast<int>(
        Checked(own() ? fsetxattr(fd_, name, value, size, flags) : setxattr(path_, name, value, size, flags)));
}

int FileRef::Remove(const char* name) const {
    return static_cast<int>(Checked(own() ? fremovexattr(fd_, name) : removexattr(path_, name)));
}

long FileRef::List(char* buffer, std::size_t size) const {
    return Checked(own() ? flistxattr(fd_, buffer, size) : listxattr(path_, buffer, size));
}

}  // namespace attrclient::refdriver::posix
