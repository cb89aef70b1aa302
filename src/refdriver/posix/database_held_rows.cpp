// Rows of values an attribute refers to by id: read, written, replaced in
// place and deleted, one row or a file's at a time.
#include "refdriver/posix/database.h"

#include "refdriver/posix/database_rows.h"

#include <sqlite3.h>

#include <cstring>

namespace attrclient::refdriver::posix {

using namespace database_rows;

StoreStatus Database::GetHeld(std::int64_t row, const FileIdentity& file, Units client, Units name,
                              IValueSink& sink, bool* found) {
    *found = false;
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kGetHeld, &statement); prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    int rc = SQLITE_OK;
    if (!HeldReadBoundTo(file, client)) {
        heldReadBound_ = false;
        rc = BindNumber(statement, 2, file.volume);
        if (rc == SQLITE_OK) rc = BindNumber(statement, 3, file.file);
        if (rc == SQLITE_OK) rc = BindNumber(statement, 4, file.guard);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_blob(statement, 5, client.count != 0 ? static_cast<const void*>(client.data) : kEmpty,
                                   static_cast<int>(client.bytes()), SQLITE_TRANSIENT);
        if (rc == SQLITE_OK && client.count <= kBoundClientUnits) {
            heldReadFile_ = file;
            if (client.count != 0) std::memcpy(heldReadClient_, client.data, client.bytes());
            heldReadClientUnits_ = client.count;
            heldReadBound_ = true;
        }
    }
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 1, row);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 6, name);
    if (rc != SQLITE_OK) return Status(rc);
    // The id is the key: one step finds the row or nothing, and the reset
    // ends the statement.
    rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return StoreStatus::Ok;
    if (rc != SQLITE_ROW) return Status(rc);
    *found = true;
    ValueRow taken{sink, name};
    return TakeNamedValue(statement, &taken);
}

bool Database::HeldReadBoundTo(const FileIdentity& file, Units client) const {
    return heldReadBound_ && heldReadFile_ == file && heldReadClientUnits_ == client.count &&
           (client.count == 0 || std::memcmp(heldReadClient_, client.data, client.bytes()) == 0);
}

StoreStatus Database::InsertHeld(const FileIdentity& file, Units client, const ValueChange& change,
                                 std::int64_t* row) {
    std::int64_t id = 0;
    if (!heldAutoincrement_) {
        if (const StoreStatus next = NextHeldId(&id); next != StoreStatus::Ok) return next;
    }
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kInsertHeld, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindValueRow(statement, file, client, change);
    if (rc == SQLITE_OK) rc = heldAutoincrement_ ? sqlite3_bind_null(statement, 8) : sqlite3_bind_int64(statement, 8, id);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) return Status(rc);
    *row = sqlite3_last_insert_rowid(connection_);
    if (!heldAutoincrement_) ++nextHeld_;
    return StoreStatus::Ok;
}

StoreStatus Database::UpdateHeld(std::int64_t row, const FileIdentity& file, Units client,
                                 const ValueChange& change, bool* updated) {
    *updated = false;
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kUpdateHeld, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindValueRow(statement, file, client, change);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 8, row);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) return Status(rc);
    *updated = sqlite3_changes(connection_) == 1;
    return StoreStatus::Ok;
}

StoreStatus Database::DeleteHeld(std::int64_t row, const FileIdentity& file) {
    if (const StoreStatus noted = NoteHeldBeforeDeletion(); noted != StoreStatus::Ok) return noted;
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kDeleteHeld, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 4, row);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    return Status(rc);
}

StoreStatus Database::AnyOtherHeldOfName(const FileIdentity& file, Units client, Units name, std::int64_t row,
                                         bool* any) {
    *any = false;
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kOtherHeldOfName, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 4, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 5, name);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 6, row);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) return Status(rc);
    *any = sqlite3_column_int(statement, 0) != 0;
    return StoreStatus::Ok;
}

StoreStatus Database::ListHeldOfFile(const FileIdentity& file, std::int64_t below,
                                     StoreStatus (*take)(void* context, std::int64_t row, Units client, Units name),
                                     void* context) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kListHeldOfFile, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 4, below);
    if (rc != SQLITE_OK) return Status(rc);
    for (;;) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return StoreStatus::Ok;
        if (rc != SQLITE_ROW) return Status(rc);
        const void* client = sqlite3_column_blob(statement, 1);
        const int clientSize = sqlite3_column_bytes(statement, 1);
        char16 units[kMaxValueNameUnits];
        Units name;
        // A client name is copied, as the column's bytes may lie at any address.
        Text clientText;
        if (clientSize % 2 != 0 || !ColumnName(statement, 2, units, &name)) continue;
        if (Failed(clientText.Assign(static_cast<const char16*>(client), static_cast<std::size_t>(clientSize) / 2)))
            return StoreStatus::NoMemory;
        const StoreStatus taken = take(context, sqlite3_column_int64(statement, 0), UnitsOf(clientText), name);
        if (taken != StoreStatus::Ok) return taken;
    }
}

}  // namespace attrclient::refdriver::posix
