#include "refdriver/posix/deferred_row_deletes.h"

namespace attrclient::refdriver::posix {

StoreStatus DeferredRowDeletes::DeleteWithin(Database& database) const {
    for (std::uint32_t i = 0; i < count_; ++i)
        if (const StoreStatus deleted = database.DeleteHeld(pending_[i].row, pending_[i].file);
            deleted != StoreStatus::Ok)
            return deleted;
    return StoreStatus::Ok;
}

StoreStatus DeferredRowDeletes::DeleteNow(Database& database) {
    if (count_ == 0) return StoreStatus::Ok;
    Database::WriteTransaction transaction(database, false);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    if (const StoreStatus deleted = DeleteWithin(database); deleted != StoreStatus::Ok) return deleted;
    if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
    count_ = 0;
    return StoreStatus::Ok;
}

}  // namespace attrclient::refdriver::posix
