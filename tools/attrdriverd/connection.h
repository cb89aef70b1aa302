// One client of attrdriverd: the opening handshake, then device-control calls
// until the client closes its end (the Unix socket device protocol).
#pragma once

namespace attrdriverd {

// Serves the connected socket `fd` until the client closes its end or the
// socket is shut down; the caller closes it. The peer's process id, taken
// from the socket, is what its handle values are resolved in.
void ServeConnection(int fd);

}  // namespace attrdriverd
