// Who is on the other end of a connection, as the kernel knows it: the
// credentials the peer connected with and a pidfd of the connecting process
// itself (SO_PEERPIDFD), never a pid looked up again later.
#pragma once

#include "refdriver/posix/peer_files.h"

#include <sys/types.h>

namespace attrdriverd {

struct Peer {
    pid_t pid = 0;
    int pidfd = -1;  // the caller owns it
    attrclient::refdriver::posix::PeerCredentials credentials;
};

// 0 or an errno value (ENOPROTOOPT: the kernel gives no pidfd of a peer).
int IdentifyPeer(int fd, Peer* peer);

// Whether this thread must take on the peer's credentials for its file
// operations to be checked as the peer's: not when the peer is this
// process's own user (root served by root, or a per-user daemon's user, whose
// supplementary groups are then this process's).
bool NeedsPeerCredentials(const attrclient::refdriver::posix::PeerCredentials& credentials);

}  // namespace attrdriverd
