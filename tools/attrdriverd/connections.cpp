#include "connections.h"

#include "refdriver/statuses.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace attrdriverd {
namespace {

constexpr long kRepeatSeconds = 10;
// The engine and SQLite need little stack; a thousand connections should
// not each reserve the default eight megabytes of address space.
constexpr std::size_t kThreadStack = 1024 * 1024;
// What a refused client's open fails with: no system resources.
constexpr std::uint32_t kErrorNoResources = 1450;

// Monotonic, so setting the system clock does not disturb the intervals.
long NowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

}  // namespace

void RepeatedFailure::Report(int error) {
    const long now = NowSeconds();
    // With failures at seconds 100, 103, 109 and 110, the first is logged, the next two are
    // counted, and the last is logged with "2 times more". A negative last time means nothing has
    // been said yet.
    if (lastSaidSeconds_ >= 0 && now - lastSaidSeconds_ < kRepeatSeconds) {
        ++unsaid_;
        return;
    }
    if (unsaid_ > 0)
        log_.Write(LogLevel::Warning, "%s: %s (and %lu times more since the last report)", what_,
                   std::strerror(error), unsaid_);
    else
        log_.Write(LogLevel::Warning, "%s: %s", what_, std::strerror(error));
    unsaid_ = 0;
    lastSaidSeconds_ = now;
}

void RepeatedFailure::Clear() {
    if (unsaid_ > 0) log_.Write(LogLevel::Warning, "%s: %lu times more, now over", what_, unsaid_);
    unsaid_ = 0;
    lastSaidSeconds_ = -1;
}

struct Connections::Entry {
    Connections* owner = nullptr;
    int fd = -1;
    unsigned long id = 0;
    UserAccounts::Account* account = nullptr;
    bool done = false;
    pthread_t thread{};
    Entry* next = nullptr;
    Entry* previous = nullptr;
};

Connections::Connections(const ConnectionSettings& settings)
    : settings_(settings), threadFailures_(*settings.log, "cannot start a connection's thread") {
    pthread_attr_init(&threadSettings_);
    pthread_attr_setstacksize(&threadSettings_, kThreadStack);
}

Connections::~Connections() {
    // Must come first: running threads still use the lock and settings of this object.
    StopAll();
    pthread_attr_destroy(&threadSettings_);
    pthread_mutex_destroy(&lock_);
}

void* Connections::Run(void* argument) {
    auto* entry = static_cast<Entry*>(argument);
    ServeConnection(entry->fd, entry->id, entry->owner->settings_, entry->account);
    Connections& owner = *entry->owner;
    owner.settings_.accounts->Leave(entry->account);
    // Closed under the lock, so that StopAll never shuts down a descriptor
    // number that has been given out again.
    pthread_mutex_lock(&owner.lock_);
    close(entry->fd);
    entry->done = true;
    pthread_mutex_unlock(&owner.lock_);
    return nullptr;
}

void Connections::Unlink(Entry* entry) {
    if (entry->previous != nullptr) entry->previous->next = entry->next;
    else first_ = entry->next;
    if (entry->next != nullptr) entry->next->previous = entry->previous;
}

void Connections::Reap() {
    for (Entry* entry = first_; entry != nullptr;) {
        Entry* next = entry->next;
        if (entry->done) {
            // Joining under the lock cannot deadlock, because a thread sets `done` in its last
            // locked section.
            pthread_join(entry->thread, nullptr);
            Unlink(entry);
            delete entry;
        }
        entry = next;
    }
}

void Connections::Start(int fd) {
    pthread_mutex_lock(&lock_);
    Reap();
    const unsigned long id = ++lastId_;
    // The user as the kernel knew it at connect; admitted before any thread
    // is started for it.
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    const int unknownWhy = known ? 0 : errno;
    const char* why = "its user is unknown";
    UserAccounts::Account* account = known ? settings_.accounts->Admit(peer.uid, &why) : nullptr;
    if (account == nullptr) {
        pthread_mutex_unlock(&lock_);
        if (known)
            settings_.log->Write(LogLevel::Info, "connection %lu refused: uid %u: %s", id,
                                 static_cast<unsigned>(peer.uid), why);
        else
            settings_.log->Write(LogLevel::Info, "connection %lu refused: %s: %s", id, why, std::strerror(unknownWhy));
        RefuseConnection(fd, kErrorNoResources);
        close(fd);
        return;
    }
    auto* entry = new (std::nothrow) Entry;
    int error = ENOMEM;
    if (entry != nullptr) {
        entry->owner = this;
        entry->fd = fd;
        entry->id = id;
        entry->account = account;
        error = pthread_create(&entry->thread, &threadSettings_, Run, entry);
    }
    if (entry == nullptr || error != 0) {
        pthread_mutex_unlock(&lock_);
        settings_.accounts->Leave(account);
        delete entry;
        threadFailures_.Report(error);
        RefuseConnection(fd, kErrorNoResources);
        close(fd);
        return;
    }
    threadFailures_.Clear();
    entry->next = first_;
    if (first_ != nullptr) first_->previous = entry;
    first_ = entry;
    pthread_mutex_unlock(&lock_);
}

void Connections::StopAll() {
    pthread_mutex_lock(&lock_);
    // All sockets are shut down before the first join, so the sessions wind down side by side.
    // Start must no longer be called by then: an entry added during the waits would be joined
    // without a shutdown.
    for (Entry* entry = first_; entry != nullptr; entry = entry->next)
        if (!entry->done) shutdown(entry->fd, SHUT_RDWR);
    while (first_ != nullptr) {
        Entry* entry = first_;
        Unlink(entry);
        // The thread needs this lock to finish, so joining with it held would never return.
        pthread_mutex_unlock(&lock_);
        pthread_join(entry->thread, nullptr);
        delete entry;
        pthread_mutex_lock(&lock_);
    }
    pthread_mutex_unlock(&lock_);
}

}  // namespace attrdriverd
