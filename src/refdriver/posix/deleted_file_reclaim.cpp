#include "refdriver/posix/deleted_file_reclaim.h"

#include "runtime/allocation.h"
#include "refdriver/posix/file_ref.h"
#include "refdriver/posix/kernel_file_handle.h"
#include "refdriver/posix/mount_of_volume.h"
#include "refdriver/posix/store_errors.h"
#include "refdriver/posix/store_location.h"
#include "refdriver/posix/xattr_value_store.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace attrclient::refdriver::posix {
namespace {

// Owns a descriptor, or carries a negative error value that is never closed, so a failed open can
// be kept here and its -errno read through get().
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The mount of the file system last asked for: files come in order of volume.
class MountOfFiles {
public:
    // A descriptor, or -errno.
    int For(std::uint64_t volume, std::uint64_t fileSystem) {
        // A failed search is remembered as well: found_ keeps the -errno, so a run of files on an
        // unmounted volume costs one search. The descriptor returned is borrowed and stays open
        // only until a call with another volume or file system.
        if (!known_ || volume != volume_ || fileSystem != fileSystem_) {
            mount_.Reset(-1);
            found_ = OpenMountOf(volume, fileSystem);
            if (found_ >= 0) mount_.Reset(found_);
            known_ = true;
            volume_ = volume;
            fileSystem_ = fileSystem;
        }
        return found_;
    }

private:
    Descriptor mount_{-1};
    int found_ = -ENOENT;
    bool known_ = false;
    std::uint64_t volume_ = 0;
    std::uint64_t fileSystem_ = 0;
};

// Root's pass over another user's store opens the store's files as that
// user (the owner of its folder, held open), so that no name the user
// controls (a link put in place of the folder, the database or a companion)
// takes root where the user could not go; the pass itself, which opens files
// by handle, runs as root again. This thread only: the file system ids and,
// by the raw system call, the groups are per thread.
class ActingAs {
public:
    ActingAs(uid_t uid, gid_t gid) {
        if (geteuid() != 0 || uid == 0) return;
        const int count = getgroups(0, nullptr);
        if (count < 0) return;
        groups_ = HeapBlock(sizeof(gid_t) * static_cast<std::size_t>(count + 1));
        if (!groups_) return;
        groupCount_ = getgroups(count, reinterpret_cast<gid_t*>(groups_.data()));
        if (groupCount_ < 0 || syscall(SYS_setgroups, 0, nullptr) != 0) return;
        gid_ = getegid();
        setfsgid(gid);
        setfsuid(uid);
        acting_ = true;
    }
    ~ActingAs() {
        if (!acting_) return;
        setfsuid(0);
        setfsgid(gid_);
        (void)!syscall(SYS_setgroups, static_cast<std::size_t>(groupCount_), groups_.data());
    }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

private:
    bool acting_ = false;
    HeapBlock groups_;
    int groupCount_ = 0;
    gid_t gid_ = 0;
};

class Pass {
public:
    Pass(Database& database, ReclaimReport& report)
        : database_(database), values_(nullptr, database), report_(report) {}

    StoreStatus Examine(const Database::KnownFile& known) {
        ++report_.files;
        if (!known.valid) {
            ++report_.uncertain;
            return StoreStatus::Ok;
        }
        const int mount = mounts_.For(known.identity.volume, known.handle.fileSystem);
        if (mount < 0) {
            ++(mount == -ENOENT ? report_.notMounted : report_.uncertain);
            return StoreStatus::Ok;
        }
        // O_PATH is enough to learn whether the handle still leads to a file, without opening its
        // contents.
        const Descriptor path(OpenByHandle(mount, known.handle, O_PATH));
        if (path.get() == -ESTALE) return DeleteIfGone(mount, known);
        if (path.get() == -EPERM) {
            ++report_.notPermitted;
            return StoreStatus::Ok;
        }
        if (path.get() < 0) {
            ++report_.uncertain;
            return StoreStatus::Ok;
        }
        return CheckPresent(mount, path.get(), known);
    }

private:
    StoreStatus DeleteIfGone(int mount, const Database::KnownFile& known) {
        // Not durable: if a power loss undoes this deletion, the rows and handle are back and a
        // later pass finds them again. Each return before Commit rolls back.
        Database::WriteTransaction transaction(database_, false);
        if (transaction.status() != StoreStatus::Ok) return transaction.status();
        // Asked again with writers kept out: a file made since, with this
        // identity, records its own handle before its rows can commit.
        const Descriptor again(OpenByHandle(mount, known.handle, O_PATH));
        if (again.get() != -ESTALE) {
            ++report_.uncertain;
            return StoreStatus::Ok;
        }
        std::uint64_t rows = 0;
        if (const StoreStatus deleted = database_.DeleteGoneFile(known.identity, known.handle, &rows);
            deleted != StoreStatus::Ok)
            return deleted;
        if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
        // Counted only after the commit, so the report never includes rows that a rollback kept.
        ++report_.gone;
        report_.rowsDeleted += rows;
        return StoreStatus::Ok;
    }

    StoreStatus CheckPresent(int mount, int path, const Database::KnownFile& known) {
        struct stat st {};
        if (fstat(path, &st) != 0) {
            ++report_.uncertain;
            return StoreStatus::Ok;
        }
        ++report_.present;
        // Other kinds of file keep only values by identity, which are the
        // values themselves while the file is there; nothing to check.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return StoreStatus::Ok;
        const Descriptor file(OpenByHandle(mount, known.handle, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
        if (file.get() < 0) return StoreStatus::Ok;
        FileIdentity identity;
        const FileRef ref = FileRef::OwnDescriptor(static_cast<std::uint32_t>(file.get()));
        if (ref.Identify(&identity) != 0 || identity != known.identity) return StoreStatus::Ok;
        std::uint64_t rows = 0;
        if (const StoreStatus reclaimed =
                values_.ReclaimRowsOf(static_cast<std::uint32_t>(file.get()), identity, &rows);
            reclaimed != StoreStatus::Ok)
            return reclaimed;
        report_.rowsUnreferenced += rows;
        Database::WriteTransaction transaction(database_, false);
        if (transaction.status() != StoreStatus::Ok) return transaction.status();
        if (const StoreStatus forgotten = database_.DeleteUnusedHandle(identity); forgotten != StoreStatus::Ok)
            return forgotten;
        return transaction.Commit();
    }

    Database& database_;
    XattrValueStore values_;
    ReclaimReport& report_;
    MountOfFiles mounts_;
};

}  // namespace

StoreStatus ReclaimDeletedFiles(Database& database, ReclaimReport* report) {
    *report = ReclaimReport{};
    char path[4096];
    if (!DatabasePath(path, sizeof path)) return StoreStatus::Failed;
    char* slash = std::strrchr(path, '/');
    if (slash != nullptr) *(slash == path ? slash + 1 : slash) = 0;
    const Descriptor folder(open(slash != nullptr ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return errno == ENOENT ? StoreStatus::Ok : StatusOfErrno(errno);
    struct stat owner {};
    if (fstat(folder.get(), &owner) != 0) return StatusOfErrno(errno);
    char held[64];
    std::snprintf(held, sizeof held, "/proc/self/fd/%d", folder.get());
    database.UseFolder(held);
    StoreStatus opened;
    {
        const ActingAs user(owner.st_uid, owner.st_gid);
        opened = database.Open(false);
    }
    if (opened == StoreStatus::NotFound) return StoreStatus::Ok;
    if (opened != StoreStatus::Ok) return opened;
    if (const StoreStatus counted = database.CountFilesWithoutHandle(&report->withoutHandle);
        counted != StoreStatus::Ok)
        return counted;
    Pass pass(database, *report);
    constexpr std::uint32_t kBatch = 32;
    Database::KnownFile batch[kBatch];
    FileIdentity last;
    bool first = true;
    for (;;) {
        std::uint32_t count = 0;
        if (const StoreStatus listed = database.ListHandles(first ? nullptr : &last, batch, kBatch, &count);
            listed != StoreStatus::Ok)
            return listed;
        for (std::uint32_t i = 0; i < count; ++i)
            if (const StoreStatus examined = pass.Examine(batch[i]); examined != StoreStatus::Ok) return examined;
        if (count < kBatch) return StoreStatus::Ok;
        last = batch[count - 1].identity;
        first = false;
    }
}

}  // namespace attrclient::refdriver::posix
