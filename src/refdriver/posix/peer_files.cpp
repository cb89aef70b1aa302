#include "refdriver/posix/peer_files.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace attrclient::refdriver::posix {

PeerFiles::~PeerFiles() {
    EndRequest();
    if (pidfd_ >= 0) close(pidfd_);
}

int PeerFiles::Descriptor(std::uint32_t handle, int* flags) {
    for (std::size_t i = 0; i < takenCount_; ++i) {
        if (taken_[i].handle == handle) {
            *flags = taken_[i].flags;
            return taken_[i].fd;
        }
    }
    if (handle > INT_MAX) return -EBADF;
    // A request names one file; the copies taken stay valid for all of it,
    // so beyond a few no more are taken.
    if (takenCount_ == kKept) return -EMFILE;
    const long fd = syscall(SYS_pidfd_getfd, pidfd_, static_cast<int>(handle), 0u);
    if (fd < 0) return -errno;
    // The copy shares the peer's open file description, and so its flags.
    *flags = fcntl(static_cast<int>(fd), F_GETFL);
    if (*flags < 0) {
        const int error = errno;
        close(static_cast<int>(fd));
        return -error;
    }
    taken_[takenCount_++] = Taken{handle, static_cast<int>(fd), *flags};
    return static_cast<int>(fd);
}

void PeerFiles::EndRequest() {
    for (std::size_t i = 0; i < takenCount_; ++i) close(taken_[i].fd);
    takenCount_ = 0;
}

bool PeerCredentials::ReserveGroups(std::size_t count) {
    groupCount_ = 0;
    groupBlock_ = HeapBlock(count == 0 ? sizeof(gid_t) : count * sizeof(gid_t));
    return static_cast<bool>(groupBlock_);
}

int ActAsPeer(const PeerCredentials& credentials) {
    // The raw system call: glibc's setgroups changes every thread of the process.
    if (syscall(SYS_setgroups, credentials.groupCount(), credentials.groups()) != 0) return errno;
    setfsgid(credentials.gid);
    setfsuid(credentials.uid);
    // Both calls answer with the previous value whatever happened; asking
    // again with an impossible value tells what is in force now.
    if (setfsgid(static_cast<gid_t>(-1)) != static_cast<int>(credentials.gid) ||
        setfsuid(static_cast<uid_t>(-1)) != static_cast<int>(credentials.uid))
        return EPERM;
    return 0;
}

}  // namespace attrclient::refdriver::posix
