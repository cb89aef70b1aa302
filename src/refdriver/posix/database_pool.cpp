#include "refdriver/posix/database_pool.h"

#include "runtime/allocation.h"

#include <pthread.h>

#include <cstdint>

namespace attrclient::refdriver::posix {
namespace {

// Idle connections kept: as many as handles a process commonly closes at
// once; one beyond them is closed.
constexpr std::uint32_t kMaxIdle = 8;

// Trivially destructible, so that a handle closed by another object's
// destructor at exit still finds it; the connections themselves are closed
// by `closer` below.
struct Pool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    Database* idle[kMaxIdle] = {};
    std::uint32_t count = 0;
    bool ended = false;  // the process is exiting: nothing is kept any more
};
constinit Pool pool;

// A child of fork must find the lock free, whatever another thread of the
// parent was doing.
pthread_once_t forkHandlers = PTHREAD_ONCE_INIT;
void LockForFork() { pthread_mutex_lock(&pool.lock); }
void UnlockAfterFork() { pthread_mutex_unlock(&pool.lock); }
void InstallForkHandlers() { pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork); }

void CloseIdle(bool ending) {
    pthread_mutex_lock(&pool.lock);
    if (ending) pool.ended = true;
    const std::uint32_t count = pool.count;
    Database* idle[kMaxIdle];
    for (std::uint32_t i = 0; i < count; ++i) idle[i] = pool.idle[i];
    pool.count = 0;
    pthread_mutex_unlock(&pool.lock);
    for (std::uint32_t i = 0; i < count; ++i) Delete(idle[i]);
}

// Closes what is idle at exit, so that SQLite checkpoints the log once.
struct Closer {
    ~Closer() { CloseIdle(true); }
} closer;

Database* Borrow() {
    pthread_once(&forkHandlers, InstallForkHandlers);
    Database* database = nullptr;
    pthread_mutex_lock(&pool.lock);
    if (pool.count != 0) database = pool.idle[--pool.count];
    pthread_mutex_unlock(&pool.lock);
    if (database == nullptr) return New<Database>();
    // The store ATTRCLIENT_STORE names may have changed since it was opened.
    database->CloseIfStoreMoved();
    return database;
}

void GiveBack(Database* database) {
    pthread_mutex_lock(&pool.lock);
    const bool kept = !pool.ended && pool.count < kMaxIdle;
    if (kept) pool.idle[pool.count++] = database;
    pthread_mutex_unlock(&pool.lock);
    if (!kept) Delete(database);
}

}  // namespace

void CloseIdleDatabases() { CloseIdle(false); }

DatabaseLease::DatabaseLease(bool pooled) : borrowed_(pooled ? Borrow() : nullptr) {}

DatabaseLease::~DatabaseLease() {
    if (borrowed_ != nullptr) GiveBack(borrowed_);
}

}  // namespace attrclient::refdriver::posix
