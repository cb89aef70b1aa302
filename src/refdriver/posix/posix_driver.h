// The reference driver on Linux: the engine over the files' extended
// attributes and the database, serving the files of one process (this one,
// or a peer's through /proc). One per device handle or connection; calls on
// one driver are run one at a time.
#pragma once

#include "refdriver/engine.h"
#include "refdriver/posix/database.h"
#include "refdriver/posix/database_definition_store.h"
#include "refdriver/posix/xattr_value_store.h"

#include <pthread.h>

#include <cstdint>

namespace attrclient::refdriver::posix {

class PosixDriver {
public:
    // peerPid 0: the handle values in requests are descriptors of this process.
    explicit PosixDriver(int peerPid) : values_(peerPid, database_), definitions_(database_) {}
    ~PosixDriver() { pthread_mutex_destroy(&lock_); }
    PosixDriver(const PosixDriver&) = delete;
    PosixDriver& operator=(const PosixDriver&) = delete;

    std::uint32_t Handle(std::uint32_t code, std::uint32_t access, const void* input, std::uint32_t inputSize,
                         void* output, std::uint32_t outputSize, std::uint32_t* returned) {
        pthread_mutex_lock(&lock_);
        const std::uint32_t error = engine_.Handle(code, access, input, inputSize, output, outputSize, returned);
        pthread_mutex_unlock(&lock_);
        return error;
    }

private:
    // pthread's mutex rather than std::mutex, which may throw.
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    Database database_;
    XattrValueStore values_;
    DatabaseDefinitionStore definitions_;
    Engine engine_{values_, definitions_};
};

}  // namespace attrclient::refdriver::posix
