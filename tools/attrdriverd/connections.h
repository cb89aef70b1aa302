// The connections being served, each on a thread of its own, as many as
// the accounts of their users admit; shutdown closes them and waits for
// their threads.
#pragma once

#include "connection.h"
#include "log.h"

#include <pthread.h>

#include <cstddef>

namespace attrdriverd {

// Says a failure that repeats once, then at most every few seconds with how
// often it happened in between, so that a failing loop cannot fill the log.
class RepeatedFailure {
public:
    RepeatedFailure(const Log& log, const char* what) : log_(log), what_(what) {}
    void Report(int error);
    // The failure has stopped; the next one is said at once.
    void Clear();

private:
    const Log& log_;
    const char* what_;
    unsigned long unsaid_ = 0;
    long lastSaidSeconds_ = -1;
};

class Connections {
public:
    // `settings.accounts` admits each connection by its peer's user.
    explicit Connections(const ConnectionSettings& settings);
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Serves `fd` (taken over) on a thread of its own; refuses it when the
    // accounts do not admit it or no thread can be had.
    void Start(int fd);
    // Ends every connection and waits for its thread.
    void StopAll();

private:
    struct Entry;
    static void* Run(void* argument);
    // Joins the threads of ended connections; the lock is held.
    void Reap();
    void Unlink(Entry* entry);

    ConnectionSettings settings_;
    pthread_attr_t threadSettings_;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    Entry* first_ = nullptr;
    unsigned long lastId_ = 0;
    RepeatedFailure threadFailures_;
};

}  // namespace attrdriverd
