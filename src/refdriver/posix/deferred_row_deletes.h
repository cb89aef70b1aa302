// Rows a store turned an attribute away from, waiting to be deleted. They
// wait for the next transaction that writes rows, where deleting them costs
// next to nothing (before any update in place in it); a full list is deleted
// at once, in a transaction of its own. Garbage that no replacement names (a
// crash, a race, a value that moved back into its attribute) is looked for
// as well, every kReclaimEvery-th transaction of rows through a connection.
#pragma once

#include "refdriver/posix/database.h"
#include "refdriver/stores.h"

#include <cstdint>

namespace attrclient::refdriver::posix {

class DeferredRowDeletes {
public:
    static constexpr std::uint32_t kMaxPending = 64;
    static constexpr std::uint32_t kReclaimEvery = 64;

    // Whether the transaction of rows counted `rowWrites` (Database::CountRowWrite) reclaims.
    static bool ReclaimDue(std::uint32_t rowWrites) { return rowWrites % kReclaimEvery == 0; }

    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == kMaxPending; }
    // Keeps the row for later; the list must not be full.
    void Add(std::int64_t row, const FileIdentity& file) { pending_[count_++] = Pending{row, file}; }
    // Inside the caller's write transaction: deletes every row kept, which
    // are forgotten once it commits (Committed).
    StoreStatus DeleteWithin(Database& database) const;
    void Committed() { count_ = 0; }
    // Deletes every row kept, in a transaction of its own. Not durable: a
    // deletion lost with the power leaves garbage, no value.
    StoreStatus DeleteNow(Database& database);

private:
    struct Pending {
        std::int64_t row;
        FileIdentity file;
    };
    Pending pending_[kMaxPending];
    std::uint32_t count_ = 0;
};

}  // namespace attrclient::refdriver::posix
