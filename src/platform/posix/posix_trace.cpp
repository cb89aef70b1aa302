// Event tracing on POSIX. There is no trace controller: the environment
// variable ATTRCLIENT_TRACE, read at registration, takes its place, e.g.
//
//     ATTRCLIENT_TRACE=level=5,flags=0x4,file=trace.bin
//
// When it names a file that can be opened, the registration is answered with
// an enable request carrying that level and flags, and every message is
// appended to the file as one binary record (docs/trace-format.md). There is
// no boot-time logger.
#include "platform/posix/posix_parts.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "trace records are written in little-endian order");

namespace attrclient::platform::posix {
namespace {

constexpr std::uint32_t kErrorWmiInstanceNotFound = 4201;
constexpr char kRecordMagic[4] = {'A', 'T', 'R', 'C'};
constexpr std::size_t kRecordHeaderSize = 52;
constexpr std::size_t kMaxPieces = 16;
// Logger handles carry a tag and the number of the session, so that a handle of
// an ended session is not taken for the current one.
constexpr TraceHandle kLoggerTag = TraceHandle{0xA77C} << 48;

// What ATTRCLIENT_TRACE asks for.
struct TraceSettings {
    std::uint8_t level = 5;
    std::uint32_t flags = 0x4;
    const char* file = nullptr;
};

// The one file logger of the process and the writers inside it.
struct FileLogger {
    std::atomic<int> descriptor{-1};
    std::atomic<TraceHandle> logger{0};
    std::atomic<TraceHandle> registration{0};
    std::atomic<std::uint8_t> level{0};
    std::atomic<std::uint32_t> flags{0};
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<int> writers{0};
    std::atomic<std::uint64_t> sessions{0};
};
FileLogger fileLogger;

bool ParseNumber(const char* text, std::size_t length, unsigned long limit, unsigned long* value) {
    if (length == 0 || length > 16) return false;
    char digits[17];
    std::memcpy(digits, text, length);
    digits[length] = 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(digits, &end, 0);
    if (errno != 0 || end != digits + length || parsed > limit || digits[0] == '-') return false;
    *value = parsed;
    return true;
}

bool StartsWith(const char* text, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

// "level=N", "flags=N" and "file=PATH" separated by commas; the file comes last
// and takes the rest of the text, so its path may hold commas.
bool ParseSettings(const char* text, TraceSettings* settings) {
    const char* at = text;
    while (*at != 0) {
        if (StartsWith(at, std::strlen(at), "file=")) {
            settings->file = at + 5;
            return *settings->file != 0;
        }
        const char* comma = std::strchr(at, ',');
        const std::size_t length = comma != nullptr ? static_cast<std::size_t>(comma - at) : std::strlen(at);
        unsigned long value = 0;
        if (StartsWith(at, length, "level=") && ParseNumber(at + 6, length - 6, 0xFF, &value)) {
            settings->level = static_cast<std::uint8_t>(value);
        } else if (StartsWith(at, length, "flags=") && ParseNumber(at + 6, length - 6, 0xFFFFFFFFul, &value)) {
            settings->flags = static_cast<std::uint32_t>(value);
        } else {
            return false;
        }
        at += length;
        if (*at == ',') ++at;
    }
    return false;
}

// Ends the current session: no new writer can start, and the file is closed
// once the writers in flight are done.
void EndSession() {
    fileLogger.logger.store(0);
    fileLogger.registration.store(0);
    const int descriptor = fileLogger.descriptor.exchange(-1);
    if (descriptor < 0) return;
    while (fileLogger.writers.load() != 0) sched_yield();
    close(descriptor);
}

// Opens the file that `settings` name as a new session; its logger handle, or 0.
TraceHandle StartSession(const TraceSettings& settings, TraceHandle registration) {
    const int descriptor = open(settings.file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor < 0) return 0;
    const TraceHandle logger = kLoggerTag | (fileLogger.sessions.fetch_add(1) + 1);
    fileLogger.level.store(settings.level);
    fileLogger.flags.store(settings.flags);
    fileLogger.sequence.store(0);
    fileLogger.registration.store(registration);
    fileLogger.descriptor.store(descriptor);
    fileLogger.logger.store(logger);
    return logger;
}

std::uint32_t CurrentThreadId() {
#if defined(__linux__)
    return static_cast<std::uint32_t>(gettid());
#else
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pthread_self()));
#endif
}

std::uint64_t NanosecondsSinceEpoch() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

template <class T>
void Put(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// Writes one record with a single writev, so that records of several
// processes appending to one file never interleave.
std::uint32_t WriteRecord(int descriptor, std::uint32_t messageFlags, const ObjectIdentifier& component,
                          std::uint16_t messageNumber, const TracePiece* pieces, std::size_t pieceCount) {
    std::uint64_t total = kRecordHeaderSize;
    std::uint32_t lengths[kMaxPieces];
    iovec parts[1 + 2 * kMaxPieces];
    std::size_t partCount = 1;
    for (std::size_t i = 0; i < pieceCount; ++i) {
        if (pieces[i].size > UINT32_MAX || (pieces[i].size != 0 && pieces[i].data == nullptr))
            return kErrorInvalidParameter;
        lengths[i] = static_cast<std::uint32_t>(pieces[i].size);
        total += sizeof lengths[i] + pieces[i].size;
        parts[partCount++] = {&lengths[i], sizeof lengths[i]};
        if (pieces[i].size != 0) parts[partCount++] = {const_cast<void*>(pieces[i].data), pieces[i].size};
    }
    if (total > UINT32_MAX) return kErrorInvalidParameter;

    unsigned char header[kRecordHeaderSize];
    std::memcpy(header, kRecordMagic, sizeof kRecordMagic);
    Put(header + 4, static_cast<std::uint32_t>(total));
    Put(header + 8, fileLogger.sequence.fetch_add(1) + 1);
    Put(header + 12, static_cast<std::uint32_t>(getpid()));
    Put(header + 16, NanosecondsSinceEpoch());
    Put(header + 24, CurrentThreadId());
    Put(header + 28, messageFlags);
    std::memcpy(header + 32, &component, sizeof component);
    Put(header + 48, messageNumber);
    Put(header + 50, static_cast<std::uint16_t>(pieceCount));
    parts[0] = {header, sizeof header};

    const ssize_t written = writev(descriptor, parts, static_cast<int>(partCount));
    if (written < 0) return ErrorFromErrno(errno);
    return static_cast<std::uint64_t>(written) == total ? kErrorSuccess : kErrorGenFailure;
}

}  // namespace

std::uint32_t RegisterTraceGuidsW(TraceControlCallback callback, void* context, const ObjectIdentifier* control,
                                  std::uint32_t guidCount, TraceGuidRegistration* guids, const char16*,
                                  const char16*, TraceHandle* registration) {
    if (callback == nullptr || control == nullptr || registration == nullptr || (guidCount != 0 && guids == nullptr))
        return kErrorInvalidParameter;
    static std::atomic<TraceHandle> registrations{0};
    const TraceHandle handle = registrations.fetch_add(1) + 1;
    *registration = handle;
    for (std::uint32_t i = 0; i < guidCount; ++i) guids[i].regHandle = reinterpret_cast<Handle>(handle);

    const char* text = std::getenv("ATTRCLIENT_TRACE");
    TraceSettings settings;
    if (text == nullptr || !ParseSettings(text, &settings)) return kErrorSuccess;
    EndSession();
    const TraceHandle logger = StartSession(settings, handle);
    if (logger == 0) return kErrorSuccess;

    // The enable request, as a controller would send it: a WNODE_HEADER that
    // carries the logger handle in its historical-context field.
    alignas(8) unsigned char wnode[kWnodeHeaderSize] = {};
    Put(wnode + kWnodeBufferSizeOffset, static_cast<std::uint32_t>(kWnodeHeaderSize));
    Put(wnode + kWnodeHistoricalContextOffset, logger);
    Put(wnode + kWnodeFlagsOffset, kWnodeFlagTracedGuid);
    std::uint32_t size = kWnodeHeaderSize;
    (void)callback(kTraceEnableRequest, context, &size, wnode);
    return kErrorSuccess;
}

std::uint32_t UnregisterTraceGuids(TraceHandle registration) {
    if (registration == 0) return kErrorInvalidParameter;
    if (fileLogger.registration.load() == registration) EndSession();
    return kErrorSuccess;
}

TraceHandle GetTraceLoggerHandle(void* buffer) {
    if (buffer == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    TraceHandle logger = 0;
    std::memcpy(&logger, static_cast<const unsigned char*>(buffer) + kWnodeHistoricalContextOffset, sizeof logger);
    return logger;
}

std::uint8_t GetTraceEnableLevel(TraceHandle logger) {
    if (logger == 0 || logger != fileLogger.logger.load()) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    return fileLogger.level.load();
}

std::uint32_t GetTraceEnableFlags(TraceHandle logger) {
    if (logger == 0 || logger != fileLogger.logger.load()) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    return fileLogger.flags.load();
}

std::uint32_t TraceMessage(TraceHandle logger, std::uint32_t messageFlags, const ObjectIdentifier* component,
                           std::uint16_t messageNumber, const TracePiece* pieces, std::size_t pieceCount) {
    if (component == nullptr || pieceCount > kMaxPieces || (pieceCount != 0 && pieces == nullptr))
        return kErrorInvalidParameter;
    // Counted as a writer before the descriptor is read, so that the session
    // can't close it underneath.
    fileLogger.writers.fetch_add(1);
    std::uint32_t status = kErrorInvalidHandle;
    const int descriptor = fileLogger.descriptor.load();
    if (logger != 0 && descriptor >= 0 && logger == fileLogger.logger.load())
        status = WriteRecord(descriptor, messageFlags, *component, messageNumber, pieces, pieceCount);
    fileLogger.writers.fetch_sub(1);
    return status;
}

std::uint32_t ControlTraceW(TraceHandle, const char16*, void*, std::uint32_t) { return kErrorWmiInstanceNotFound; }

void TracePlatformText(const char* what, const char* path, const char* reason) {
    // Warning level, under the one enable flag the library's events use.
    if (fileLogger.level.load() < 3 || (fileLogger.flags.load() & 0x4) == 0) return;
    TracePiece pieces[3];
    std::size_t count = 0;
    for (const char* text : {what, path, reason}) {
        if (text != nullptr) pieces[count++] = {text, std::strlen(text) + 1};
    }
    (void)TraceMessage(fileLogger.logger.load(), kPlatformTraceFlags, &kPlatformTraceComponent, 1, pieces, count);
}

}  // namespace attrclient::platform::posix
