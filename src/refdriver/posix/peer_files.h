// The files of a driver process's peer: its descriptors, taken from it through
// a pidfd, and the credentials every operation on them runs with.
//
// The pidfd names the very process that connected, so a connection never
// reaches another process when the peer's pid is given out again: once the
// peer has exited, every handle value it sends names nothing. A descriptor is
// taken once per request (pidfd_getfd) and closed when the request ends.
#pragma once

#include "runtime/allocation.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace attrclient::refdriver::posix {

// Who the peer is, as the kernel told the socket when it connected.
struct PeerCredentials {
    uid_t uid = 0;
    gid_t gid = 0;

    // Every supplementary group: a file may deny a group what it grants
    // everyone else, so a list cut short could grant more, not less.
    const gid_t* groups() const { return reinterpret_cast<const gid_t*>(groupBlock_.data()); }
    std::size_t groupCount() const { return groupCount_; }
    // Room for `count` groups, to be filled through `groupRoom`; false
    // without the memory.
    bool ReserveGroups(std::size_t count);
    gid_t* groupRoom() { return reinterpret_cast<gid_t*>(groupBlock_.data()); }
    void SetGroupCount(std::size_t count) { groupCount_ = count; }

private:
    HeapBlock groupBlock_;
    std::size_t groupCount_ = 0;
};

class PeerFiles {
public:
    // Takes `pidfd` over; it is closed with this.
    PeerFiles(int pidfd, const PeerCredentials& credentials) : pidfd_(pidfd), uid_(credentials.uid) {}
    ~PeerFiles();
    PeerFiles(const PeerFiles&) = delete;
    PeerFiles& operator=(const PeerFiles&) = delete;

    // The peer's uid, which owns the definitions it stores.
    uid_t uid() const { return uid_; }

    // This process's copy of the peer's descriptor `handle`, kept until
    // EndRequest, and its status flags (F_GETFL) in *flags; or -errno (ESRCH
    // once the peer is gone, EBADF for a handle value that names no
    // descriptor of it, EMFILE past kKept handles in one request).
    int Descriptor(std::uint32_t handle, int* flags);
    // Closes the descriptors taken for the request that has ended.
    void EndRequest();

    static constexpr std::size_t kKept = 4;

private:
    struct Taken {
        std::uint32_t handle = 0;
        int fd = -1;
        int flags = 0;
    };
    int pidfd_;
    uid_t uid_;
    Taken taken_[kKept];
    std::size_t takenCount_ = 0;
};

// Makes the calling thread act on files with the peer's credentials: file
// system uid and gid and supplementary groups, for this thread alone. With a
// file system uid other than 0 the kernel also drops root's file capabilities
// (CAP_DAC_OVERRIDE and the others), so its own checks apply as to the peer.
// 0 or an errno value; on failure the thread's credentials are unspecified
// and it must not serve the peer.
int ActAsPeer(const PeerCredentials& credentials);

}  // namespace attrclient::refdriver::posix
