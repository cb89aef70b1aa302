#include "refdriver/posix/database.h"

#include "clientdll/bag/text.h"
#include "refdriver/posix/store_location.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace attrclient::refdriver::posix {
namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kRetryPauseMs = 2;

constexpr const char* kStatementTexts[] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT type, data FROM file_value WHERE volume = ?1 AND file = ?2 AND guard = ?3 AND client = ?4 AND name = ?5",
    "SELECT name, type, data FROM file_value WHERE volume = ?1 AND file = ?2 AND guard = ?3 AND client = ?4",
    "INSERT OR REPLACE INTO file_value (volume, file, guard, client, name, type, data) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "DELETE FROM file_value WHERE volume = ?1 AND file = ?2 AND guard = ?3 AND client = ?4 AND name = ?5",
    "SELECT 1 FROM file_value WHERE volume = ?1 AND file = ?2 AND guard = ?3 LIMIT 1",
    "SELECT name, type, flags, provider_flag, description, owner, provider FROM definition "
    "WHERE client = ?1 AND name = ?2",
    "SELECT name, type, flags, provider_flag, description, owner, provider FROM definition "
    "WHERE client = ?1 ORDER BY position",
    // A definition belongs to the uid that first stored it (uid NULL: stored
    // before owners were kept, taken by the next to store it); only that uid,
    // or a privileged caller (?10), replaces it. A refused replacement changes no row.
    "INSERT INTO definition (client, name, type, flags, provider_flag, description, owner, provider, uid) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (client, name) DO UPDATE SET "
    "type = excluded.type, flags = excluded.flags, provider_flag = excluded.provider_flag, "
    "description = excluded.description, owner = excluded.owner, provider = excluded.provider, "
    "uid = coalesce(definition.uid, excluded.uid) "
    "WHERE definition.uid IS NULL OR definition.uid = excluded.uid OR ?10",
};

// Names and texts are kept as their UTF-16LE bytes, compared byte for byte,
// which is how the protocol compares them; strings of SQLite's own would be
// converted and could not hold every UTF-16 sequence.
constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS file_value ("
    " volume INTEGER NOT NULL, file INTEGER NOT NULL, guard INTEGER NOT NULL,"
    " client BLOB NOT NULL, name BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY (volume, file, guard, client, name)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS definition ("
    " position INTEGER PRIMARY KEY AUTOINCREMENT, client BLOB NOT NULL, name BLOB NOT NULL,"
    " type INTEGER NOT NULL, flags INTEGER NOT NULL, provider_flag INTEGER NOT NULL,"
    " description BLOB NOT NULL, owner BLOB NOT NULL, provider BLOB NOT NULL, uid INTEGER,"
    " UNIQUE (client, name));";

// Databases made before definitions had owners get the column.
constexpr const char kAddDefinitionOwner[] = "ALTER TABLE definition ADD COLUMN uid INTEGER";
constexpr const char kHasDefinitionOwner[] = "SELECT uid FROM definition LIMIT 0";

StoreStatus StatusOfSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW: return StoreStatus::Ok;
        case SQLITE_NOMEM: return StoreStatus::NoMemory;
        case SQLITE_FULL: return StoreStatus::NoSpace;
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH: return StoreStatus::AccessDenied;
        default: return StoreStatus::Failed;
    }
}

StoreStatus StatusOfErrno(int error) {
    if (error == EACCES || error == EPERM || error == EROFS) return StoreStatus::AccessDenied;
    if (error == ENOSPC || error == EDQUOT) return StoreStatus::NoSpace;
    return StoreStatus::Failed;
}

// SQLite binds a null pointer as NULL, so an empty blob needs some address.
const unsigned char kEmpty[1] = {0};

int BindBytes(sqlite3_stmt* statement, int index, const void* bytes, std::uint32_t size) {
    return sqlite3_bind_blob(statement, index, size != 0 ? bytes : kEmpty, static_cast<int>(size), SQLITE_STATIC);
}
int BindUnits(sqlite3_stmt* statement, int index, Units units) {
    return BindBytes(statement, index, units.data, units.bytes());
}
int BindNumber(sqlite3_stmt* statement, int index, std::uint64_t value) {
    return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value));
}
int BindFile(sqlite3_stmt* statement, const FileIdentity& file) {
    int rc = BindNumber(statement, 1, file.volume);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 2, file.file);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 3, file.guard);
    return rc;
}

// Copies a column of UTF-16 bytes to aligned storage; kBadFormat for an odd length.
ResultCode ColumnText(sqlite3_stmt* statement, int column, Text& text) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    if (size % 2 != 0) return kBadFormat;
    // Text copies with memcpy, so the column's bytes may lie at any address.
    return text.Assign(reinterpret_cast<const char16*>(bytes), static_cast<std::size_t>(size) / 2);
}

// A name column as value names are: at most 12 units.
bool ColumnName(sqlite3_stmt* statement, int column, char16 (&units)[kMaxValueNameUnits], Units* name) {
    const void* bytes = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (size % 2 != 0 || size > static_cast<int>(sizeof units)) return false;
    if (size > 0) std::memcpy(units, bytes, static_cast<std::size_t>(size));
    *name = {units, static_cast<std::uint32_t>(size / 2)};
    return true;
}

// Resets a statement when the scope ends, so that it holds no read lock.
class Resetting {
public:
    explicit Resetting(sqlite3_stmt* statement) : statement_(statement) {}
    ~Resetting() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    Resetting(const Resetting&) = delete;
    Resetting& operator=(const Resetting&) = delete;

private:
    sqlite3_stmt* statement_;
};

struct ValueRow {
    IValueSink& sink;
    Units name;  // when the name is not a column
};

StoreStatus TakeValue(sqlite3_stmt* statement, int first, ValueRow& row, Units name) {
    const sqlite3_int64 type = sqlite3_column_int64(statement, first);
    const void* data = sqlite3_column_blob(statement, first + 1);
    const int size = sqlite3_column_bytes(statement, first + 1);
    if (type < 0 || type > 127 || !IsStorableValue(static_cast<std::int8_t>(type), static_cast<std::uint32_t>(size)))
        return StoreStatus::Ok;
    return row.sink.Take(name, static_cast<std::int8_t>(type), data, static_cast<std::uint32_t>(size));
}

StoreStatus TakeNamedValue(sqlite3_stmt* statement, void* context) {
    auto& row = *static_cast<ValueRow*>(context);
    return TakeValue(statement, 0, row, row.name);
}

StoreStatus TakeListedValue(sqlite3_stmt* statement, void* context) {
    auto& row = *static_cast<ValueRow*>(context);
    char16 units[kMaxValueNameUnits];
    Units name;
    if (!ColumnName(statement, 0, units, &name)) return StoreStatus::Ok;
    return TakeValue(statement, 1, row, name);
}

StoreStatus TakeDefinition(sqlite3_stmt* statement, void* context) {
    auto& sink = *static_cast<IDefinitionSink*>(context);
    char16 units[kMaxValueNameUnits];
    Definition definition;
    Text description, owner, provider;
    if (!ColumnName(statement, 0, units, &definition.name)) return StoreStatus::Ok;
    for (const auto& [column, text] : {std::pair{4, &description}, std::pair{5, &owner}, std::pair{6, &provider}}) {
        const ResultCode copied = ColumnText(statement, column, *text);
        // A row this driver could not have written is passed over.
        if (copied == kBadFormat) return StoreStatus::Ok;
        if (Failed(copied)) return StoreStatus::NoMemory;
    }
    definition.type = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 1));
    definition.flags = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 2));
    definition.providerFlag = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 3));
    definition.description = UnitsOf(description);
    definition.owner = UnitsOf(owner);
    definition.provider = UnitsOf(provider);
    return sink.Take(definition);
}

}  // namespace

Database::~Database() {
    if (connection_ == nullptr || owner_ != getpid()) return;
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    sqlite3_close(connection_);
}

StoreStatus Database::Open(bool create) {
    if (connection_ != nullptr && owner_ == getpid()) return StoreStatus::Ok;
    if (connection_ != nullptr) {
        // Left to the parent that opened it; this process opens its own.
        connection_ = nullptr;
        for (sqlite3_stmt*& statement : statements_) statement = nullptr;
    }
    char path[4096];
    if (!DatabasePath(path, sizeof path)) return StoreStatus::Failed;
    struct stat st {};
    if (stat(path, &st) != 0) {
        if (!create) return errno == ENOENT || errno == ENOTDIR ? StoreStatus::NotFound : StatusOfErrno(errno);
        if (const int made = MakeFolderOf(path); made != 0) return StatusOfErrno(made);
    }
    sqlite3* connection = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int opened = sqlite3_open_v2(path, &connection, flags, nullptr);
    if (opened != SQLITE_OK) {
        sqlite3_close(connection);
        return StatusOfSqlite(opened);
    }
    sqlite3_busy_timeout(connection, kBusyTimeoutMs);
    connection_ = connection;
    owner_ = getpid();
    const StoreStatus made = CreateSchema();
    if (made != StoreStatus::Ok) {
        sqlite3_close(connection_);
        connection_ = nullptr;
    }
    return made;
}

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
    if (rc == SQLITE_OK) rc = sqlite3_exec(connection_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return StatusOfSqlite(rc);
    // The rest waits out other connections by the busy handler.
    WriteTransaction transaction(*this);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    rc = sqlite3_exec(connection_, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return StatusOfSqlite(rc);
    if (sqlite3_exec(connection_, kHasDefinitionOwner, nullptr, nullptr, nullptr) != SQLITE_OK) {
        rc = sqlite3_exec(connection_, kAddDefinitionOwner, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return StatusOfSqlite(rc);
    }
    return transaction.Commit();
}

StoreStatus Database::Prepare(Statement which, sqlite3_stmt** statement) {
    if (connection_ == nullptr) return StoreStatus::Failed;
    if (statements_[which] == nullptr) {
        const int rc = sqlite3_prepare_v3(connection_, kStatementTexts[which], -1, SQLITE_PREPARE_PERSISTENT,
                                          &statements_[which], nullptr);
        if (rc != SQLITE_OK) return StatusOfSqlite(rc);
    }
    *statement = statements_[which];
    return StoreStatus::Ok;
}

StoreStatus Database::Run(Statement which) {
    sqlite3_stmt* statement = nullptr;
    const StoreStatus prepared = Prepare(which, &statement);
    if (prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    return StatusOfSqlite(sqlite3_step(statement));
}

StoreStatus Database::Walk(sqlite3_stmt* statement, StoreStatus (*row)(sqlite3_stmt*, void*), void* context,
                           bool* any) {
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return StoreStatus::Ok;
        if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
        if (any != nullptr) *any = true;
        if (row == nullptr) return StoreStatus::Ok;
        const StoreStatus taken = row(statement, context);
        if (taken != StoreStatus::Ok) return taken;
    }
}

Database::WriteTransaction::WriteTransaction(Database& database) : database_(database) {
    status_ = database_.Run(kBegin);
    open_ = status_ == StoreStatus::Ok;
}

Database::WriteTransaction::~WriteTransaction() {
    if (open_) database_.Run(kRollback);
}

StoreStatus Database::WriteTransaction::Commit() {
    if (!open_) return status_;
    status_ = database_.Run(kCommit);
    // A commit that failed leaves the transaction open, to be rolled back.
    if (status_ == StoreStatus::Ok) open_ = false;
    return status_;
}

StoreStatus Database::GetValue(const FileIdentity& file, Units client, Units name, IValueSink& sink) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kGetValue, &statement); prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 4, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 5, name);
    if (rc != SQLITE_OK) return StatusOfSqlite(rc);
    ValueRow row{sink, name};
    return Walk(statement, TakeNamedValue, &row, nullptr);
}

StoreStatus Database::ListValues(const FileIdentity& file, Units client, IValueSink& sink) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kListValues, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 4, client);
    if (rc != SQLITE_OK) return StatusOfSqlite(rc);
    ValueRow row{sink, {}};
    return Walk(statement, TakeListedValue, &row, nullptr);
}

StoreStatus Database::PutValue(const FileIdentity& file, Units client, const ValueChange& change) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kPutValue, &statement); prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 4, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 5, change.name);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 6, static_cast<std::uint64_t>(change.type));
    if (rc == SQLITE_OK) rc = BindBytes(statement, 7, change.bytes, change.size);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    return StatusOfSqlite(rc);
}

StoreStatus Database::DeleteValue(const FileIdentity& file, Units client, Units name) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kDeleteValue, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 4, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 5, name);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    return StatusOfSqlite(rc);
}

StoreStatus Database::FileHasValues(const FileIdentity& file, bool* has) {
    *has = false;
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kFileHasValues, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    if (const int rc = BindFile(statement, file); rc != SQLITE_OK) return StatusOfSqlite(rc);
    return Walk(statement, nullptr, nullptr, has);
}

StoreStatus Database::GetDefinition(Units client, Units name, IDefinitionSink& sink, bool* found) {
    *found = false;
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kGetDefinition, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindUnits(statement, 1, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 2, name);
    if (rc != SQLITE_OK) return StatusOfSqlite(rc);
    return Walk(statement, TakeDefinition, &sink, found);
}

StoreStatus Database::ListDefinitions(Units client, IDefinitionSink& sink) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kListDefinitions, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    if (const int rc = BindUnits(statement, 1, client); rc != SQLITE_OK) return StatusOfSqlite(rc);
    return Walk(statement, TakeDefinition, &sink, nullptr);
}

StoreStatus Database::PutDefinition(Units client, const Definition& definition, std::uint32_t uid,
                                    bool privileged) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kPutDefinition, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindUnits(statement, 1, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 2, definition.name);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 3, definition.type);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 4, definition.flags);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 5, definition.providerFlag);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 6, definition.description);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 7, definition.owner);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 8, definition.provider);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 9, uid);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 10, privileged ? 1 : 0);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE && sqlite3_changes(connection_) == 0) return StoreStatus::AccessDenied;
    return StatusOfSqlite(rc);
}

}  // namespace attrclient::refdriver::posix
