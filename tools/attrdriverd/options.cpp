#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace attrdriverd {
namespace {

// Writes *value only on success. An empty text would otherwise pass as 0, and strtoul turns a
// leading minus into a huge unsigned number instead of failing.
bool ParseNumber(const std::string& text, int base, unsigned long max, unsigned long* value) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    // strtoul leaves errno alone on success, so an old error must be cleared before it can stand
    // for an overflow.
    errno = 0;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, base);
    // The end pointer must have reached the terminator: "12x" stops at the x and is refused.
    if (errno != 0 || *end != 0 || parsed > max) return false;
    *value = parsed;
    return true;
}

// A size in bytes, with an optional K, M or G (powers of 1024).
bool ParseSize(const std::string& text, std::size_t* value) {
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: break;
        }
        if (shift != 0) digits.pop_back();
    }
    unsigned long number = 0;
    if (!ParseNumber(digits, 10, (~0ul) >> 34, &number) || number == 0) return false;
    *value = static_cast<std::size_t>(number) << shift;
    return true;
}

bool IsSizeOption(const std::string& name) {
    return name == "--max-memory" || name == "--max-memory-per-user" || name == "--max-kept-reply";
}

}  // namespace

const char kUsage[] =
    "usage: attrdriverd [--socket PATH] [--mode OCTAL] [--group NAME]\n"
    "                   [--max-connections N] [--max-connections-per-user N]\n"
    "                   [--max-memory SIZE] [--max-memory-per-user SIZE]\n"
    "                   [--max-kept-reply SIZE] [--idle-timeout SECONDS]\n"
    "                   [--log-level error|warning|info|debug]\n"
    "       attrdriverd --reclaim | --help | --version\n"
    "\n"
    "Serves the attribute device on the Unix stream socket PATH; point clients at it\n"
    "with ATTRCLIENT_DEVICE=unix:PATH. Without --socket, the socket is the one a\n"
    "service manager passes (LISTEN_FDS). Each client acts with its own rights: the\n"
    "files it names are its own descriptors, and every file operation runs with its\n"
    "credentials. Values are kept in the files' extended attributes, definitions and\n"
    "what files cannot hold in the database under ATTRCLIENT_STORE (else\n"
    "$XDG_DATA_HOME/attrclient, else ~/.local/share/attrclient).\n"
    "\n"
    "  --socket PATH            the socket to make (a stale one is replaced)\n"
    "  --mode OCTAL             its permissions (default 0600: this user only)\n"
    "  --group NAME             its group\n"
    "  --max-connections N      connections served at once (default 1024); one in 32\n"
    "                           is kept for root and the daemon's own user\n"
    "  --max-connections-per-user N\n"
    "                           connections of one user (default 256; root and the\n"
    "                           daemon's own user: no bound of their own)\n"
    "  --max-memory SIZE        what all calls may hold: kept replies, inputs and\n"
    "                           answers (default 512M; kept replies at most half)\n"
    "  --max-memory-per-user SIZE\n"
    "                           the same for one user's calls (default 256M)\n"
    "  --max-kept-reply SIZE    what one connection may keep for a retry (default\n"
    "                           128M); sizes take K, M or G\n"
    "  --idle-timeout SECONDS   close connections silent this long, or whose client\n"
    "                           reads no answer for this long (default 600; 0: never)\n"
    "  --log-level LEVEL        what goes to standard error (default info)\n"
    "\n"
    "  --reclaim                reclaim the store's rows of deleted files, and rows no\n"
    "                           attribute refers to, then exit (as root: it opens files\n"
    "                           by handle; without the right it keeps every row)\n"
    "\n"
    "Runs until SIGTERM or SIGINT.\n";

Parsed ParseOptions(int argc, char** argv, Options* options, std::string* problem) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Parsed::Help;
        if (arg == "--version") return Parsed::Version;
        if (arg == "--reclaim") {
            options->reclaim = true;
            continue;
        }
        std::string value;
        const std::string name = arg.substr(0, arg.find('='));
        if (name != "--socket" && name != "--mode" && name != "--group" && name != "--max-connections" &&
            name != "--max-connections-per-user" && !IsSizeOption(name) && name != "--idle-timeout" &&
            name != "--log-level") {
            *problem = "unknown argument " + arg;
            return Parsed::Bad;
        }
        if (const std::size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            *problem = "missing value for " + arg;
            return Parsed::Bad;
        }
        unsigned long number = 0;
        if (arg == "--socket") {
            options->socket = value;
        } else if (arg == "--mode") {
            if (!ParseNumber(value, 8, 07777, &number)) {
                *problem = "--mode takes an octal mode, not " + value;
                return Parsed::Bad;
            }
            options->mode = static_cast<mode_t>(number);
        } else if (arg == "--group") {
            options->group = value;
        } else if (arg == "--max-connections") {
            if (!ParseNumber(value, 10, 1000000, &number) || number == 0) {
                *problem = "--max-connections takes a number from 1, not " + value;
                return Parsed::Bad;
            }
            options->limits.maxConnections = number;
        } else if (arg == "--max-connections-per-user") {
            if (!ParseNumber(value, 10, 1000000, &number) || number == 0) {
                *problem = "--max-connections-per-user takes a number from 1, not " + value;
                return Parsed::Bad;
            }
            options->limits.maxConnectionsPerUser = number;
        } else if (IsSizeOption(arg)) {
            std::size_t size = 0;
            if (!ParseSize(value, &size)) {
                *problem = arg + " takes a size in bytes from 1 (K, M or G after it), not " + value;
                return Parsed::Bad;
            }
            if (arg == "--max-memory") options->limits.maxMemory = size;
            else if (arg == "--max-memory-per-user") options->limits.maxMemoryPerUser = size;
            else options->limits.maxKeptPerConnection = size;
        } else if (arg == "--idle-timeout") {
            if (!ParseNumber(value, 10, 1000000000, &number)) {
                *problem = "--idle-timeout takes seconds, not " + value;
                return Parsed::Bad;
            }
            options->idleTimeoutSeconds = static_cast<int>(number);
        } else {
            if (!ParseLogLevel(value.c_str(), &options->logLevel)) {
                *problem = "--log-level takes error, warning, info or debug, not " + value;
                return Parsed::Bad;
            }
        }
    }
    return Parsed::Run;
}

}  // namespace attrdriverd
