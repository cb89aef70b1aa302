#include "peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace attrdriverd {
namespace {

// Not in every C library's headers yet; the kernel's number (since 6.5).
constexpr int kPeerPidfd = 77;
// Room for the groups of most peers in the first ask.
constexpr socklen_t kFirstGroups = 64;

}  // namespace

int IdentifyPeer(int fd, Peer* peer) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return errno;
    if (credentials.pid <= 0) return ESRCH;
    peer->pid = credentials.pid;
    peer->credentials.uid = credentials.uid;
    peer->credentials.gid = credentials.gid;
    // Every group, however many: a list cut short could grant what a later
    // group is denied. Most peers have a few; a larger list is asked again
    // with the room the kernel names (it is fixed at connect).
    socklen_t groupBytes = kFirstGroups * sizeof(gid_t);
    for (int attempt = 0;; ++attempt) {
        if (!peer->credentials.ReserveGroups(groupBytes / sizeof(gid_t))) return ENOMEM;
        socklen_t got = groupBytes;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer->credentials.groupRoom(), &got) == 0) {
            peer->credentials.SetGroupCount(got / sizeof(gid_t));
            break;
        }
        if (errno != ERANGE || attempt == 1 || got <= groupBytes) return errno == ERANGE ? EOVERFLOW : errno;
        groupBytes = got;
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
