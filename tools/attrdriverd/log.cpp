/*
 * Turns level names into levels, and formats each message in a fixed stack buffer that goes out in
 * a single write. Both share one table of names.
 */
#include "log.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace attrdriverd {
namespace {

// In the order of LogLevel's enumerators, since the index is cast to a level and back.
constexpr const char* kNames[] = {"error", "warning", "info", "debug"};

}  // namespace

bool ParseLogLevel(const char* text, LogLevel* level) {
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(text, kNames[i]) == 0) {
            *level = static_cast<LogLevel>(i);
            return true;
        }
    }
    return false;
}

void Log::Write(LogLevel level, const char* format, ...) const {
    if (!Enabled(level)) return;
    char line[512];
    int length = std::snprintf(line, sizeof line, "attrdriverd: %s: ", kNames[static_cast<int>(level)]);
    va_list arguments;
    va_start(arguments, format);
    const int rest = std::vsnprintf(line + length, sizeof line - static_cast<std::size_t>(length) - 1, format, arguments);
    va_end(arguments);
    if (rest > 0) length += rest;
    // vsnprintf returns the length the whole message would have had, so a cut message is brought
    // back to 510 bytes, which leaves index 510 for the newline.
    if (length > static_cast<int>(sizeof line) - 2) length = static_cast<int>(sizeof line) - 2;
    line[length++] = '\n';
    // A log that cannot be written is no reason to stop serving.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, static_cast<std::size_t>(length));
}

}  // namespace attrdriverd
