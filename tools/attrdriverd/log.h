// The daemon's log: one line per event on standard error, which a service
// manager's journal takes, each line written by one system call so that
// lines of different threads never mix.
#pragma once

#include <cstdarg>

namespace attrdriverd {

enum class LogLevel { Error, Warning, Info, Debug };

// "error", "warning", "info" or "debug"; false for anything else.
bool ParseLogLevel(const char* text, LogLevel* level);

class Log {
public:
    explicit Log(LogLevel level) : level_(level) {}

    bool Enabled(LogLevel level) const { return level <= level_; }
    void Write(LogLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

private:
    LogLevel level_;
};

}  // namespace attrdriverd
