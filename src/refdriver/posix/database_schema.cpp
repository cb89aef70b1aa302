// The tables, and what a database made by an earlier version needs to reach
// them: each change of layout is a migration run once, in one transaction,
// when the connection is made.
#include "refdriver/posix/database.h"

#include "refdriver/posix/database_rows.h"

#include <sqlite3.h>

#include <cstring>

namespace attrclient::refdriver::posix {

using namespace database_rows;

namespace {

// Names and texts are kept as their UTF-16LE bytes, compared byte for byte,
// which is how the protocol compares them; strings of SQLite's own would be
// converted and could not hold every UTF-16 sequence.
//
// Value tables are rowid tables with the value last, so that lookups walk
// small index and table pages and a value's overflow pages are read only
// for the value itself. Row ids of held values are never given out again
// (Database::NextHeldId), so a reference outliving its row finds nothing;
// not by AUTOINCREMENT, which rewrites its counter with every row written.
// Definitions are each uid's own (uid 0: the system's, which every uid sees).
#define DEFINITION_COLUMNS                                                                   \
    " position INTEGER PRIMARY KEY AUTOINCREMENT, client BLOB NOT NULL, name BLOB NOT NULL," \
    " type INTEGER NOT NULL, flags INTEGER NOT NULL, provider_flag INTEGER NOT NULL,"        \
    " description BLOB NOT NULL, owner BLOB NOT NULL, provider BLOB NOT NULL, uid INTEGER NOT NULL," \
    " UNIQUE (client, name, uid)"
constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS held_value ("
    " id INTEGER PRIMARY KEY, volume INTEGER NOT NULL, file INTEGER NOT NULL,"
    " guard INTEGER NOT NULL, client BLOB NOT NULL, name BLOB NOT NULL, type INTEGER NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS held_value_of_file ON held_value (volume, file, guard);"
    "CREATE TABLE IF NOT EXISTS keyed_value ("
    " id INTEGER PRIMARY KEY, volume INTEGER NOT NULL, file INTEGER NOT NULL, guard INTEGER NOT NULL,"
    " client BLOB NOT NULL, name BLOB NOT NULL, type INTEGER NOT NULL, first_layout INTEGER NOT NULL DEFAULT 0,"
    " data BLOB NOT NULL, UNIQUE (volume, file, guard, client, name));"
    // The kernel file handle of each file the store has written rows for,
    // by which a reclaim pass tells deleted files (databases made before it
    // get the table empty: their files' rows are kept until written again).
    "CREATE TABLE IF NOT EXISTS file_handle ("
    " volume INTEGER NOT NULL, file INTEGER NOT NULL, guard INTEGER NOT NULL, file_system INTEGER NOT NULL,"
    " type INTEGER NOT NULL, handle BLOB NOT NULL, PRIMARY KEY (volume, file, guard)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS store_meta (key TEXT PRIMARY KEY, value BLOB NOT NULL);"
    "INSERT OR IGNORE INTO store_meta (key, value) VALUES ('store', randomblob(16));"
    "CREATE TABLE IF NOT EXISTS definition (" DEFINITION_COLUMNS ");";

// Databases made before held ids were kept by the store count them by AUTOINCREMENT.
constexpr const char kHeldAutoincrement[] =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'held_value' AND sql LIKE '%AUTOINCREMENT%'";
// Databases made before definitions had owners get the column.
constexpr const char kAddDefinitionOwner[] = "ALTER TABLE definition ADD COLUMN uid INTEGER";
constexpr const char kHasDefinitionOwner[] = "SELECT uid FROM definition LIMIT 0";
// Databases made when a definition's name was one for every uid: each
// definition becomes its owner's; one stored before owners were kept, the
// store's owner's (?1: the database file's owner), in its place.
constexpr const char kSharedDefinitions[] =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'definition' AND sql NOT LIKE '%UNIQUE (client, name, uid)%'";
constexpr const char kRenameSharedDefinitions[] = "ALTER TABLE definition RENAME TO definition_shared";
constexpr const char kCreateDefinitions[] = "CREATE TABLE definition (" DEFINITION_COLUMNS ")";
constexpr const char kMoveSharedDefinitions[] =
    "INSERT INTO definition (position, client, name, type, flags, provider_flag, description, owner, provider, uid)"
    " SELECT position, client, name, type, flags, provider_flag, description, owner, provider, coalesce(uid, ?1)"
    " FROM definition_shared";
constexpr const char kDropSharedDefinitions[] = "DROP TABLE definition_shared";
// The table of the first layout, which kept every database value keyed by
// identity with the value inside the key tree: its rows move to keyed_value,
// marked as the first layout's, where they go on being read (see
// Database::GetKeyed for the one case where they are not).
constexpr const char kFirstLayoutTable[] = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'file_value'";
constexpr const char kMoveFirstLayout[] =
    "INSERT OR IGNORE INTO keyed_value (volume, file, guard, client, name, type, data, first_layout)"
    " SELECT volume, file, guard, client, name, type, data, 1 FROM file_value;"
    "DROP TABLE file_value;";

// Raised with every change of the tables or their meaning; a database of
// this version is opened without a write.
constexpr int kSchemaVersion = 2;
constexpr const char kSetSchemaVersion[] = "PRAGMA user_version = 2";

int NoteFound(void* found, int, char**, char**) {
    *static_cast<bool*>(found) = true;
    return 0;
}

}  // namespace

StoreStatus Database::CreateSchema() {
    // Turning WAL on needs the database to itself for a moment and does not
    // wait by the busy handler when another connection is opening it too, so
    // it is tried again for as long as the handler would have waited.
    int rc = SQLITE_BUSY;
    for (int waited = 0; waited <= kBusyTimeoutMs; waited += kRetryPauseMs) {
        rc = sqlite3_exec(connection_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
        sqlite3_sleep(kRetryPauseMs);
    }
    // Commits that must outlast the power ask for it (WriteTransaction).
    if (rc == SQLITE_OK) rc = sqlite3_exec(connection_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    // Rows of replaced values are deleted as often as values are written:
    // zeroing what they leave would double the pages written (ON), or zero
    // in memory the pages the same commit writes again at once (FAST).
    if (rc == SQLITE_OK) rc = sqlite3_exec(connection_, "PRAGMA secure_delete = OFF", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Status(rc);
    durable_ = false;
    // A database of this layout needs nothing written: opening it for a
    // read-only command must not write.
    int version = 0;
    if (const StoreStatus read = SchemaVersion(&version); read != StoreStatus::Ok) return read;
    if (version == kSchemaVersion) return ReadLayout();
    // The rest waits out other connections by the busy handler.
    WriteTransaction transaction(*this, false);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    rc = sqlite3_exec(connection_, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Status(rc);
    if (sqlite3_exec(connection_, kHasDefinitionOwner, nullptr, nullptr, nullptr) != SQLITE_OK) {
        rc = sqlite3_exec(connection_, kAddDefinitionOwner, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return Status(rc);
    }
    if (const StoreStatus moved = SeparateDefinitions(); moved != StoreStatus::Ok) return moved;
    bool firstLayout = false;
    rc = sqlite3_exec(connection_, kFirstLayoutTable, NoteFound, &firstLayout, nullptr);
    if (rc == SQLITE_OK && firstLayout) rc = sqlite3_exec(connection_, kMoveFirstLayout, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(connection_, kSetSchemaVersion, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Status(rc);
    if (const StoreStatus read = ReadLayout(); read != StoreStatus::Ok) return read;
    return transaction.Commit();
}

StoreStatus Database::SeparateDefinitions() {
    bool shared = false;
    int rc = sqlite3_exec(connection_, kSharedDefinitions, NoteFound, &shared, nullptr);
    if (rc != SQLITE_OK || !shared) return Status(rc);
    rc = sqlite3_exec(connection_, kRenameSharedDefinitions, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(connection_, kCreateDefinitions, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        rc = sqlite3_prepare_v2(connection_, kMoveSharedDefinitions, -1, &statement, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 1, storeOwner_);
        if (rc == SQLITE_OK) rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
        sqlite3_finalize(statement);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(connection_, kDropSharedDefinitions, nullptr, nullptr, nullptr);
    return Status(rc);
}

StoreStatus Database::SchemaVersion(int* version) {
    *version = 0;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(connection_, "PRAGMA user_version", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        *version = sqlite3_column_int(statement, 0);
        rc = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    return Status(rc);
}

StoreStatus Database::ReadLayout() {
    heldAutoincrement_ = false;
    firstLayoutRows_ = false;
    int rc = sqlite3_exec(connection_, kHeldAutoincrement, NoteFound, &heldAutoincrement_, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(connection_, "SELECT 1 FROM keyed_value WHERE first_layout = 1 LIMIT 1", NoteFound,
                          &firstLayoutRows_, nullptr);
    return Status(rc);
}

StoreStatus Database::ReadStoreId() {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kStoreId, &statement); prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? StoreStatus::Failed : Status(rc);
    if (sqlite3_column_bytes(statement, 0) != static_cast<int>(kStoreIdBytes)) return StoreStatus::Failed;
    std::memcpy(storeId_.bytes, sqlite3_column_blob(statement, 0), kStoreIdBytes);
    return StoreStatus::Ok;
}

}  // namespace attrclient::refdriver::posix
