// Files the store holds rows of: the kernel handle of each, by which a
// reclaim pass tells a deleted file, and the rows of files that had the same
// inode number before.
#include "refdriver/posix/database.h"

#include "refdriver/posix/database_rows.h"

#include <sqlite3.h>

#include <cstring>

namespace attrclient::refdriver::posix {

using namespace database_rows;

StoreStatus Database::DeleteEarlierFiles(const FileIdentity& file) {
    if (file.guard == 0) return StoreStatus::Ok;
    {
        // Nearly always there are none: one look costs less than three deletions.
        sqlite3_stmt* statement = nullptr;
        if (const StoreStatus prepared = Prepare(kAnyEarlier, &statement); prepared != StoreStatus::Ok)
            return prepared;
        Resetting reset(statement);
        int rc = BindFile(statement, file);
        if (rc == SQLITE_OK) rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW) return Status(rc == SQLITE_DONE ? SQLITE_ERROR : rc);
        if (sqlite3_column_int(statement, 0) == 0) return StoreStatus::Ok;
    }
    if (const StoreStatus noted = NoteHeldBeforeDeletion(); noted != StoreStatus::Ok) return noted;
    for (const Statement which : {kDeleteEarlierHeld, kDeleteEarlierKeyed, kDeleteEarlierHandle}) {
        sqlite3_stmt* statement = nullptr;
        if (const StoreStatus prepared = Prepare(which, &statement); prepared != StoreStatus::Ok) return prepared;
        Resetting reset(statement);
        int rc = BindFile(statement, file);
        if (rc == SQLITE_OK) rc = sqlite3_step(statement);
        if (const StoreStatus done = Status(rc); done != StoreStatus::Ok) return done;
    }
    return StoreStatus::Ok;
}

StoreStatus Database::PutHandle(const FileIdentity& file, const KernelFileHandle& handle) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kPutHandle, &statement); prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindHandle(statement, handle);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    return Status(rc);
}

StoreStatus Database::ListHandles(const FileIdentity* after, KnownFile* files, std::uint32_t room,
                                  std::uint32_t* count) {
    *count = 0;
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kListHandles, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, after != nullptr ? *after : FileIdentity{});
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(statement, 4, after == nullptr ? 1 : 0);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 5, room);
    if (rc != SQLITE_OK) return Status(rc);
    while (*count < room) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return Status(rc);
        KnownFile& known = files[*count];
        known.identity.volume = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
        known.identity.file = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 1));
        known.identity.guard = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 2));
        known.handle.fileSystem = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 3));
        known.handle.type = static_cast<std::int32_t>(sqlite3_column_int64(statement, 4));
        const int size = sqlite3_column_bytes(statement, 5);
        // A handle this driver could not have written is never tried.
        known.valid = size > 0 && size <= static_cast<int>(KernelFileHandle::kMaxBytes);
        known.handle.size = known.valid ? static_cast<std::uint32_t>(size) : 0;
        if (known.valid) std::memcpy(known.handle.bytes, sqlite3_column_blob(statement, 5), known.handle.size);
        ++*count;
    }
    return StoreStatus::Ok;
}

StoreStatus Database::DeleteGoneFile(const FileIdentity& file, const KernelFileHandle& handle, std::uint64_t* rows) {
    *rows = 0;
    if (const StoreStatus noted = NoteHeldBeforeDeletion(); noted != StoreStatus::Ok) return noted;
    for (const Statement which : {kDeleteHandle, kDeleteRowsHeld, kDeleteRowsKeyed}) {
        sqlite3_stmt* statement = nullptr;
        if (const StoreStatus prepared = Prepare(which, &statement); prepared != StoreStatus::Ok) return prepared;
        Resetting reset(statement);
        int rc = BindFile(statement, file);
        if (rc == SQLITE_OK && which == kDeleteHandle) rc = BindHandle(statement, handle);
        if (rc == SQLITE_OK) rc = sqlite3_step(statement);
        if (const StoreStatus done = Status(rc); done != StoreStatus::Ok) return done;
        const int changed = sqlite3_changes(connection_);
        if (which == kDeleteHandle) {
            // A write since the handle was read recorded another: not this file's rows.
            if (changed != 1) return StoreStatus::Ok;
        } else {
            *rows += static_cast<std::uint64_t>(changed);
        }
    }
    return StoreStatus::Ok;
}

StoreStatus Database::DeleteUnusedHandle(const FileIdentity& file) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kDeleteUnusedHandle, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    return Status(rc);
}

StoreStatus Database::CountFilesWithoutHandle(std::uint64_t* count) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kCountFilesWithoutHandle, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? StoreStatus::Failed : Status(rc);
    *count = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
    return StoreStatus::Ok;
}

}  // namespace attrclient::refdriver::posix
