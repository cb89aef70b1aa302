/*
 * Runs each accepted socket on its own joinable thread and keeps the threads in a doubly linked
 * list. One lock guards the list, the count of active connections and each entry's `done` flag. A
 * finishing thread closes its socket and marks its entry, but cannot join itself; the next Start
 * or StopAll does that and frees the entry. Repeated thread failures are logged through a small
 * rate limiter.
 */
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

// Created by Start and deleted by whoever joins the thread. `fd` is valid only while `done` is
// false.
struct Connections::Entry {
    Connections* owner = nullptr;
    int fd = -1;
    unsigned long id = 0;
    bool done = false;
    pthread_t thread{};
    Entry* next = nullptr;
    Entry* previous = nullptr;
};

Connections::Connections(std::size_t max, const ConnectionSettings& settings)
    : max_(max), settings_(settings), threadFailures_(*settings.log, "cannot start a connection's thread") {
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
    ServeConnection(entry->fd, entry->id, entry->owner->settings_);
    Connections& owner = *entry->owner;
    // Closed under the lock, so that StopAll never shuts down a descriptor
    // number that has been given out again.
    pthread_mutex_lock(&owner.lock_);
    close(entry->fd);
    entry->done = true;
    --owner.active_;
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
    // Refused connections use up an id too, so their log lines can be told apart.
    const unsigned long id = ++lastId_;
    if (active_ >= max_) {
        pthread_mutex_unlock(&lock_);
        settings_.log->Write(LogLevel::Info, "connection %lu refused: %zu connections served already", id, max_);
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
        // The lock stays held until the entry is linked and counted. A thread that ends at once
        // waits for it in Run, so `active_` is never lowered before it was raised.
        error = pthread_create(&entry->thread, &threadSettings_, Run, entry);
    }
    if (entry == nullptr || error != 0) {
        pthread_mutex_unlock(&lock_);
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
    ++active_;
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
