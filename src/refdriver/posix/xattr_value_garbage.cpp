// Garbage: rows no attribute refers to any more, deleted without ever taking
// a live one.
#include "refdriver/posix/xattr_value_store.h"

#include "refdriver/posix/value_reference.h"
#include "refdriver/posix/xattr_names.h"
#include "refdriver/posix/xattr_value_content.h"

#include <cerrno>
#include <cstdint>

namespace attrclient::refdriver::posix {

StoreStatus XattrValueStore::DeleteLater(std::int64_t row, const FileIdentity& file) {
    if (deferred_.full()) {
        if (const StoreStatus deleted = DeletePending(); deleted != StoreStatus::Ok) return deleted;
    }
    deferred_.Add(row, file);
    return StoreStatus::Ok;
}

StoreStatus XattrValueStore::DeletePending() {
    if (deferred_.empty()) return StoreStatus::Ok;
    if (const StoreStatus deleted = deferred_.DeleteNow(database_); deleted != StoreStatus::Ok) return deleted;
    return Step(StoreStep::ReplacedRowDeleted);
}

StoreStatus XattrValueStore::ReclaimRowsOf(std::uint32_t handle, const FileIdentity& identity,
                                           std::uint64_t* reclaimed) {
    return Reclaim(Resolve(handle), identity, reclaimed);
}

StoreStatus XattrValueStore::Reclaim(const FileRef& file, const FileIdentity& identity, std::uint64_t* reclaimed) {
    if (reclaimed != nullptr) *reclaimed = 0;
    const StoreStatus opened = database_.Open(false);
    if (opened == StoreStatus::NotFound) return StoreStatus::Ok;
    if (opened != StoreStatus::Ok) return opened;
    if (const StoreStatus deleted = DeletePending(); deleted != StoreStatus::Ok) return deleted;
    Database::RowLock lock(database_, true);
    if (!lock.held()) return StoreStatus::Ok;  // a write that does not end, or a store read as it is

    // Every row of the file, a batch at a time from the largest id down, each
    // checked against its attribute: a row is garbage unless the attribute
    // refers to exactly it. Rows of files that had the inode number before go too.
    constexpr std::uint32_t kBatch = 256;
    struct Candidate {
        std::int64_t row;
        bool live;
    };
    struct Walk {
        const FileRef& file;
        const Database& database;
        const FileIdentity& identity;
        Candidate found[kBatch];
        std::uint32_t count = 0;
        std::uint32_t dead = 0;
    };
    Walk walk{file, database_, identity, {}, 0, 0};
    bool earlierFilesDone = false;
    for (std::int64_t below = INT64_MAX;;) {
        walk.count = 0;
        walk.dead = 0;
        const StoreStatus listed = database_.ListHeldOfFile(
            identity, below,
            [](void* context, std::int64_t row, Units client, Units name) {
                auto& state = *static_cast<Walk*>(context);
                if (state.count == kBatch) return StoreStatus::Ok;
                AttributeName attribute;
                ValueReference now;
                bool live = true;
                if (attribute.SetClient(client) && attribute.SetValue(name)) {
                    const int read = ReadReference(state.file, attribute.c_str(), &now);
                    // Only what was read tells: a failure of the read leaves the row.
                    if (read == 0) live = now.row == row && IsOwnRow(now, state.database, state.identity);
                    else if (read == ENODATA || read == ERANGE) live = false;
                }
                state.found[state.count++] = Candidate{row, live};
                if (!live) ++state.dead;
                return StoreStatus::Ok;
            },
            &walk);
        if (listed != StoreStatus::Ok) return listed;
        if (walk.dead != 0 || !earlierFilesDone) {
            Database::WriteTransaction transaction(database_, false);
            if (transaction.status() != StoreStatus::Ok) return transaction.status();
            if (!earlierFilesDone) {
                if (const StoreStatus deleted = database_.DeleteEarlierFiles(identity); deleted != StoreStatus::Ok)
                    return deleted;
            }
            for (std::uint32_t i = 0; i < walk.count; ++i)
                if (!walk.found[i].live)
                    if (const StoreStatus deleted = database_.DeleteHeld(walk.found[i].row, identity);
                        deleted != StoreStatus::Ok)
                        return deleted;
            if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
            earlierFilesDone = true;
            if (reclaimed != nullptr) *reclaimed += walk.dead;
        }
        if (walk.count < kBatch) return StoreStatus::Ok;
        // Listed from the largest id down: the next batch is below this one.
        below = walk.found[walk.count - 1].row;
    }
}

}  // namespace attrclient::refdriver::posix
