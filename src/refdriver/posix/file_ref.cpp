#include "refdriver/posix/file_ref.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace attrclient::refdriver::posix {
namespace {

long Checked(long result) { return result < 0 ? -errno : result; }

// The store's names all go on past this prefix: an attribute of exactly this
// name is never a value, and asking for it tells only whether access is granted.
constexpr char kProbeName[] = "user.attrclient";

// File systems whose inode numbers name a file only for as long as it is
// open, or until the next boot.
constexpr long kFleetingFileSystems[] = {
    0x1cd1,      // devpts
    0x50495045,  // pipefs
    0x534f434b,  // sockfs
    0x09041934,  // anon_inodefs
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x50494446,  // pidfs
    0x6e736673,  // nsfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0xcafe4a11,  // bpf
};

// Handle values above the largest descriptor name no descriptor at all.
int DescriptorOf(std::uint32_t handle) { return handle <= INT_MAX ? static_cast<int>(handle) : -1; }

}  // namespace

FileRef FileRef::OwnDescriptor(std::uint32_t handle) {
    FileRef ref;
    ref.fd_ = DescriptorOf(handle);
    if (ref.fd_ < 0) ref.error_ = EBADF;
    return ref;
}

FileRef FileRef::PeerDescriptor(PeerFiles& peer, std::uint32_t handle) {
    FileRef ref;
    int flags = 0;
    const int fd = peer.Descriptor(handle, &flags);
    if (fd < 0) {
        // A peer that is gone has no descriptors any more.
        ref.error_ = fd == -ESRCH ? EBADF : -fd;
        return ref;
    }
    // An O_PATH descriptor grants no access to the file; this process's
    // calls on it must not grant any either.
    if ((flags & O_PATH) != 0) {
        ref.error_ = EACCES;
        return ref;
    }
    ref.fd_ = fd;
    ref.readable_ = (flags & O_ACCMODE) != O_WRONLY;
    return ref;
}

int FileRef::Identify(FileIdentity* identity, bool* takesAttributes) const {
    if (error_ != 0) return error_;
    // Not cleared first: a statx that succeeds writes all of the structure
    // (the kernel copies out a cleared whole, as does the C library's
    // stand-in where the call is missing). Once per request.
    struct statx sx;
    const unsigned mask = STATX_TYPE | STATX_INO | STATX_BTIME;
    if (statx(fd_, "", AT_EMPTY_PATH, mask, &sx) != 0) return errno;
    std::uint64_t guard = 0;
    if ((sx.stx_mask & STATX_BTIME) != 0) {
        guard = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
    } else if (S_ISREG(sx.stx_mode) || S_ISDIR(sx.stx_mode)) {
        guard = Generation();
    }
    *identity = FileIdentity{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, guard};
    if (takesAttributes != nullptr) *takesAttributes = S_ISREG(sx.stx_mode) || S_ISDIR(sx.stx_mode);
    return 0;
}

int FileRef::CheckAccess(bool change, bool takesAttributes) const {
    if (error_ != 0) return error_;
    if (!change && !readable_) return EACCES;
    if (!takesAttributes) {
        // The kernel answers user attributes of such a file without looking
        // at who asks (none to read, EPERM for every write); its mode is
        // checked as the caller's: with AT_EACCESS the file system ids and
        // capabilities in force, which the daemon has set to the peer's.
        return faccessat(fd_, "", change ? W_OK : R_OK, AT_EMPTY_PATH | AT_EACCESS) == 0 ? 0 : errno;
    }
    // A removal is checked as a set is. Of a name that is not there it
    // changes nothing, not even on an overlay (which copies a file up for a
    // set); one that is there (set by hand: the store never writes it) goes,
    // which only a caller who may change attributes can make happen.
    const long probed = change ? fremovexattr(fd_, kProbeName) : fgetxattr(fd_, kProbeName, nullptr, 0);
    if (probed >= 0) return 0;
    const int error = errno;
    // Past the check: the name is not there, or the file system keeps no
    // user attributes at all.
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP ? 0 : error;
}

int FileRef::FileSystemType(long* type) const {
    if (error_ != 0) return error_;
    struct statfs fs {};
    if (fstatfs(fd_, &fs) != 0) return errno;
    *type = static_cast<long>(fs.f_type);
    return 0;
}

int FileRef::OnOverlay(bool* overlay) const {
    long type = 0;
    if (const int error = FileSystemType(&type); error != 0) return error;
    *overlay = type == 0x794c7630;
    return 0;
}

int FileRef::HasLastingIdentity(bool* lasting) const {
    long type = 0;
    if (const int error = FileSystemType(&type); error != 0) return error;
    *lasting = true;
    for (const long fleeting : kFleetingFileSystems)
        if (type == fleeting) *lasting = false;
    return 0;
}

int FileRef::Handle(KernelFileHandle* handle) const {
    if (error_ != 0) return error_;
    return HandleOfDescriptor(fd_, handle);
}

int FileRef::Identifier(KernelFileHandle* handle) const {
    if (error_ != 0) return error_;
    return IdentifierOfDescriptor(fd_, handle);
}

bool FileRef::TakesUserAttributes() const {
    struct statx sx {};
    return error_ == 0 && statx(fd_, "", AT_EMPTY_PATH, STATX_TYPE, &sx) == 0 &&
           (S_ISREG(sx.stx_mode) || S_ISDIR(sx.stx_mode));
}

std::uint64_t FileRef::Generation() const {
    int generation = 0;
    const bool got = ioctl(fd_, FS_IOC_GETVERSION, &generation) == 0;
    // Tagged so that a generation never equals a birth time.
    return got ? (std::uint64_t{1} << 63) | static_cast<std::uint32_t>(generation) : 0;
}

int FileRef::Set(const char* name, const void* value, std::size_t size, int flags) const {
    if (error_ != 0) return -error_;
    return static_cast<int>(Checked(fsetxattr(fd_, name, value, size, flags)));
}

int FileRef::Remove(const char* name) const {
    if (error_ != 0) return -error_;
    return static_cast<int>(Checked(fremovexattr(fd_, name)));
}

long FileRef::List(char* buffer, std::size_t size) const {
    if (error_ != 0 || !readable_) return -(error_ != 0 ? error_ : EACCES);
    return Checked(flistxattr(fd_, buffer, size));
}

}  // namespace attrclient::refdriver::posix
