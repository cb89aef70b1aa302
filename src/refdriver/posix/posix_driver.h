// The reference driver on Linux: the engine over the files' extended
// attributes and the database, serving the files of one process: this one, or
// a peer's (the driver process, see peer_files.h). One per device handle or
// connection; calls on one driver are run one at a time.
#pragma once

#include "refdriver/engine.h"
#include "refdriver/posix/database.h"
#include "refdriver/posix/database_definition_store.h"
#include "refdriver/posix/database_pool.h"
#include "refdriver/posix/peer_files.h"
#include "refdriver/posix/xattr_value_store.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>

namespace attrclient::refdriver::posix {

class PosixDriver {
public:
    // The handle values in requests are descriptors of this process; the
    // definitions it stores are this process's user's. The database
    // connection is one of the process's pool (database_pool.h).
    PosixDriver()
        : database_(true), values_(nullptr, database_.database()), definitions_(database_.database(), geteuid()) {}
    // The handle values are the peer's descriptors; its definitions are its
    // user's. The connection is this driver's own. What the engine keeps
    // between calls counts against `budget`.
    explicit PosixDriver(PeerFiles& peer, IMemoryBudget* budget = nullptr)
        : peer_(&peer),
          database_(false),
          values_(&peer, database_.database()),
          definitions_(database_.database(), peer.uid()),
          engine_(values_, definitions_, budget) {}
    ~PosixDriver() { pthread_mutex_destroy(&lock_); }
    PosixDriver(const PosixDriver&) = delete;
    PosixDriver& operator=(const PosixDriver&) = delete;

    // Opens the database if there is one, with this thread's credentials as
    // they are now: a driver process does so before it takes on its peer's,
    // which need not reach the database's files.
    StoreStatus OpenDatabase() {
        const StoreStatus opened = database_.database().Open(false);
        return opened == StoreStatus::NotFound ? StoreStatus::Ok : opened;
    }

    std::uint32_t Handle(std::uint32_t code, std::uint32_t access, const void* input, std::uint32_t inputSize,
                         void* output, std::uint32_t outputSize, std::uint32_t* returned) {
        pthread_mutex_lock(&lock_);
        const std::uint32_t error = engine_.Handle(code, access, input, inputSize, output, outputSize, returned);
        if (peer_ != nullptr) peer_->EndRequest();
        pthread_mutex_unlock(&lock_);
        return error;
    }

private:
    // pthread's mutex rather than std::mutex, which may throw.
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    PeerFiles* peer_ = nullptr;
    DatabaseLease database_;
    XattrValueStore values_;
    DatabaseDefinitionStore definitions_;
    Engine engine_{values_, definitions_, nullptr};
};

}  // namespace attrclient::refdriver::posix
