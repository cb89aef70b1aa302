// attrdriverd's command line.
#pragma once

#include "log.h"
#include "user_accounts.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace attrdriverd {

struct Options {
    std::string socket;            // empty: the socket the service manager passes
    mode_t mode = 0600;            // of a socket the daemon makes
    std::string group;             // empty: the daemon's own group
    AccountLimits limits;          // connections and memory, per user and in all
    int idleTimeoutSeconds = 600;  // 0: none
    LogLevel logLevel = LogLevel::Info;
    bool reclaim = false;          // one reclaim pass instead of serving
};

enum class Parsed { Run, Help, Version, Bad };

// On Bad, *problem says what was wrong.
Parsed ParseOptions(int argc, char** argv, Options* options, std::string* problem);

extern const char kUsage[];

}  // namespace attrdriverd
