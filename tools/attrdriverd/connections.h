// The connections being served, each on a thread of its own, at most a set
// number at once; shutdown closes them and waits for their threads.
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
    Connections(std::size_t max, const ConnectionSettings& settings);
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Serves `fd` (taken over) on a thread of its own; refuses it when as
    // many connections are served already or no thread can be had.
    void Start(int fd);
    // Ends every connection and waits for its thread.
    void StopAll();

private:
    struct Entry;
    static void* Run(void* argument);
    // Joins the threads of ended connections; the lock is held.
    void Reap();
    void Unlink(Entry* entry);

    std::size_t max_;
    ConnectionSettings settings_;
    pthread_attr_t threadSettings_;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    Entry* first_ = nullptr;
    std::size_t active_ = 0;
    unsigned long lastId_ = 0;
    RepeatedFailure threadFailures_;
};

}  // namespace attrdriverd
