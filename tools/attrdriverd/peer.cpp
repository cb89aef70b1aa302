#include "peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace attrdriverd {
namespace {

// Not in every C library's headers yet; the kernel's number (since 6.5).
constexpr int kPeerPidfd = 77;

}  // namespace

int IdentifyPeer(int fd, Peer* peer) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return errno;
    if (credentials.pid <= 0) return ESRCH;
    peer->pid = credentials.pid;
    peer->credentials.uid = credentials.uid;
    peer->credentials.gid = credentials.gid;
    auto& groups = peer->credentials.groups;
    socklen_t groupBytes = sizeof groups;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &groupBytes) == 0) {
        peer->credentials.groupCount = groupBytes / sizeof groups[0];
    } else if (errno == ERANGE) {
        // More groups than are kept: the first ones. The rest could only
        // have granted more, but where a file denies a group what it grants
        // everyone else.
        gid_t* all = new (std::nothrow) gid_t[groupBytes / sizeof(gid_t)];
        if (all == nullptr) return ENOMEM;
        socklen_t allBytes = groupBytes;
        const bool got = getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, all, &allBytes) == 0;
        const std::size_t count = allBytes / sizeof(gid_t);
        for (std::size_t i = 0; got && i < attrclient::refdriver::posix::PeerCredentials::kMaxGroups && i < count; ++i)
            groups[i] = all[i];
        delete[] all;
        if (!got) return errno;
        peer->credentials.groupCount = attrclient::refdriver::posix::PeerCredentials::kMaxGroups;
    } else {
        return errno;
    }
    int pidfd = -1;
    socklen_t pidfdLength = sizeof pidfd;
    if (getsockopt(fd, SOL_SOCKET, kPeerPidfd, &pidfd, &pidfdLength) != 0) return errno;
    peer->pidfd = pidfd;
    return 0;
}

bool NeedsPeerCredentials(const attrclient::refdriver::posix::PeerCredentials& credentials) {
    return credentials.uid != geteuid();
}

}  // namespace attrdriverd
