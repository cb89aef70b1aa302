// The database connections of this process's builtin device. A device handle
// borrows one for its life and gives it back when closed, so that the next
// handle (a command opens one per file) finds the database open: opening it
// costs far more than a small request, and a connection that closes last
// checkpoints and removes the write-ahead log and its index, writes that a
// command which only reads must not cause.
#pragma once

#include "refdriver/posix/database.h"

namespace attrclient::refdriver::posix {

class DatabaseLease {
public:
    // Pooled: an idle connection of the process, or a new one. Not pooled (a
    // driver process serving peers): a connection of this lease's own.
    explicit DatabaseLease(bool pooled);
    ~DatabaseLease();
    DatabaseLease(const DatabaseLease&) = delete;
    DatabaseLease& operator=(const DatabaseLease&) = delete;

    Database& database() { return borrowed_ != nullptr ? *borrowed_ : own_; }

private:
    Database* borrowed_ = nullptr;
    // Used when not pooled, or when no memory was left for a pooled one.
    Database own_;
};

// Closes the connections no handle holds now: the store's files are then
// closed, and the volume they are on can be unmounted.
void CloseIdleDatabases();

}  // namespace attrclient::refdriver::posix
