// Ids of held rows, never given out again: the largest id ever used is kept
// beside the rows, so that a reference outliving its row finds nothing.
#include "refdriver/posix/database.h"

#include "refdriver/posix/database_rows.h"

#include <sqlite3.h>

namespace attrclient::refdriver::posix {

using namespace database_rows;

StoreStatus Database::LargestHeldId(std::int64_t* id) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kHeldTop, &statement); prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) return Status(rc == SQLITE_DONE ? SQLITE_ERROR : rc);
    *id = sqlite3_column_int64(statement, 0);
    return StoreStatus::Ok;
}

StoreStatus Database::NoteHeldBeforeDeletion() {
    if (heldAutoincrement_ || heldTopBefore_ >= 0) return StoreStatus::Ok;
    return LargestHeldId(&heldTopBefore_);
}

StoreStatus Database::KeepHeldHighBeforeCommit() {
    if (heldTopBefore_ <= 0) return StoreStatus::Ok;
    std::int64_t now = 0;
    if (const StoreStatus got = LargestHeldId(&now); got != StoreStatus::Ok) return got;
    if (now >= heldTopBefore_) return StoreStatus::Ok;
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kRaiseHeldHigh, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = sqlite3_bind_int64(statement, 1, heldTopBefore_);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    return Status(rc);
}

StoreStatus Database::NextHeldId(std::int64_t* id) {
    if (nextHeld_ == 0) {
        sqlite3_stmt* statement = nullptr;
        if (const StoreStatus prepared = Prepare(kNextHeld, &statement); prepared != StoreStatus::Ok)
            return prepared;
        Resetting reset(statement);
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW) return Status(rc == SQLITE_DONE ? SQLITE_ERROR : rc);
        std::int64_t largest = sqlite3_column_int64(statement, 0);
        // A deletion earlier in this transaction may have taken the largest id.
        if (heldTopBefore_ > largest) largest = heldTopBefore_;
        nextHeld_ = largest + 1;
    }
    *id = nextHeld_;
    return StoreStatus::Ok;
}

}  // namespace attrclient::refdriver::posix
