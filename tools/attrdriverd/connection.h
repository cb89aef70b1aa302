// One client of attrdriverd: the opening handshake, then device-control calls
// until the client closes its end (the Unix socket device protocol).
#pragma once

#include "log.h"
#include "user_accounts.h"

#include <cstdint>

namespace attrdriverd {

struct ConnectionSettings {
    int idleTimeoutSeconds = 0;  // 0: a connection may stay silent for ever
    const Log* log = nullptr;
    UserAccounts* accounts = nullptr;
};

// Serves the connected socket `fd` until the client closes its end, stays
// silent past the idle timeout, or the socket is shut down; the caller
// closes it. `id` names the connection in the log. The handle values the
// client sends are resolved in the process that connected, and every file
// operation runs with that process's credentials. What the connection holds
// is counted in `account`, its user's.
void ServeConnection(int fd, unsigned long id, const ConnectionSettings& settings, UserAccounts::Account* account);

// Answers the opening of a connection that is not served with `error`, so
// that the client's open fails with it; the caller closes the socket.
void RefuseConnection(int fd, std::uint32_t error);

}  // namespace attrdriverd
