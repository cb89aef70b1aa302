// The listening socket: the one a service manager passes (socket activation,
// LISTEN_FDS), or one the daemon makes with the mode and group asked for.
#pragma once

#include "log.h"
#include "options.h"

#include <string>

namespace attrdriverd {

struct Listener {
    int fd = -1;
    bool activated = false;  // passed in: the service manager owns its path
    std::string path;        // made here: removed on the way out
};

// fd -1 when there is none (said in the log).
Listener OpenListener(const Options& options, const Log& log);

}  // namespace attrdriverd
