#include "refdriver/posix/database.h"

#include "runtime/text.h"
#include "refdriver/posix/store_errors.h"
#include "refdriver/posix/store_location.h"
#include "refdriver/value_sink_calls.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace attrclient::refdriver::posix {
namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kRetryPauseMs = 2;
constexpr int kSweepWaitMs = 2000;

constexpr const char* kStatementTexts[] = {
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "PRAGMA synchronous = FULL",
    "PRAGMA synchronous = NORMAL",
    "SELECT value FROM store_meta WHERE key = 'store'",
    "SELECT type, data FROM held_value WHERE id = ?1 AND volume = ?2 AND file = ?3 AND guard = ?4 "
    "AND client = ?5 AND name = ?6",
    "SELECT coalesce(max(id), 0) FROM held_value",
    "SELECT max(coalesce((SELECT max(id) FROM held_value), 0), "
    "coalesce((SELECT value FROM store_meta WHERE key = 'held_high'), 0))",
    "INSERT INTO store_meta (key, value) VALUES ('held_high', ?1) ON CONFLICT (key) DO UPDATE SET "
    "value = max(value, excluded.value)",
    // ?8 null: the id AUTOINCREMENT gives (databases of earlier versions).
    "INSERT INTO held_value (id, volume, file, guard, client, name, type, data) "
    "VALUES (?8, ?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    // The same row only as the read of a held value would hand it out.
    "UPDATE held_value SET type = ?6, data = ?7 WHERE id = ?8 AND volume = ?1 AND file = ?2 AND guard = ?3 "
    "AND client = ?4 AND name = ?5",
    "DELETE FROM held_value WHERE id = ?4 AND volume = ?1 AND file = ?2 AND guard = ?3",
    "SELECT id, client, name FROM held_value WHERE volume = ?1 AND file = ?2 AND guard = ?3 AND id < ?4 "
    "ORDER BY id DESC",
    "SELECT EXISTS (SELECT 1 FROM held_value WHERE volume = ?1 AND file = ?2 AND guard = ?3 AND client = ?4 "
    "AND name = ?5 AND id <> ?6)",
    "SELECT type, data FROM keyed_value WHERE volume = ?1 AND file = ?2 AND guard = ?3 AND client = ?4 AND name = ?5 "
    "AND first_layout <= ?6",
    "SELECT name, type, data FROM keyed_value WHERE volume = ?1 AND file = ?2 AND guard = ?3 AND client = ?4 "
    "AND first_layout <= ?5",
    "INSERT INTO keyed_value (volume, file, guard, client, name, type, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT (volume, file, guard, client, name) DO UPDATE SET type = excluded.type, data = excluded.data, "
    "first_layout = 0",
    "DELETE FROM keyed_value WHERE volume = ?1 AND file = ?2 AND guard = ?3 AND client = ?4 AND name = ?5",
    // Guards of one kind only: a birth time is positive, a tagged generation
    // negative, 0 no guard at all (which tells no two files apart).
    "SELECT EXISTS (SELECT 1 FROM held_value WHERE volume = ?1 AND file = ?2 AND guard <> ?3 AND guard <> 0 "
    "AND (guard < 0) = (?3 < 0)) OR EXISTS (SELECT 1 FROM keyed_value WHERE volume = ?1 AND file = ?2 "
    "AND guard <> ?3 AND guard <> 0 AND (guard < 0) = (?3 < 0)) OR EXISTS (SELECT 1 FROM file_handle "
    "WHERE volume = ?1 AND file = ?2 AND guard <> ?3 AND guard <> 0 AND (guard < 0) = (?3 < 0))",
    "DELETE FROM held_value WHERE volume = ?1 AND file = ?2 AND guard <> ?3 AND guard <> 0 AND (guard < 0) = (?3 < 0)",
    "DELETE FROM keyed_value WHERE volume = ?1 AND file = ?2 AND guard <> ?3 AND guard <> 0 AND (guard < 0) = (?3 < 0)",
    "DELETE FROM file_handle WHERE volume = ?1 AND file = ?2 AND guard <> ?3 AND guard <> 0 AND (guard < 0) = (?3 < 0)",
    // Unchanged handles (every write of a file after its first) write no page.
    "INSERT INTO file_handle (volume, file, guard, file_system, type, handle) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (volume, file, guard) DO UPDATE SET file_system = excluded.file_system, type = excluded.type, "
    "handle = excluded.handle WHERE file_system <> excluded.file_system OR type <> excluded.type "
    "OR handle <> excluded.handle",
    "SELECT volume, file, guard, file_system, type, handle FROM file_handle "
    "WHERE ?4 OR (volume, file, guard) > (?1, ?2, ?3) ORDER BY volume, file, guard LIMIT ?5",
    "DELETE FROM file_handle WHERE volume = ?1 AND file = ?2 AND guard = ?3 AND file_system = ?4 AND type = ?5 "
    "AND handle = ?6",
    "DELETE FROM held_value WHERE volume = ?1 AND file = ?2 AND guard = ?3",
    "DELETE FROM keyed_value WHERE volume = ?1 AND file = ?2 AND guard = ?3",
    "DELETE FROM file_handle WHERE volume = ?1 AND file = ?2 AND guard = ?3 "
    "AND NOT EXISTS (SELECT 1 FROM held_value h WHERE h.volume = ?1 AND h.file = ?2 AND h.guard = ?3) "
    "AND NOT EXISTS (SELECT 1 FROM keyed_value k WHERE k.volume = ?1 AND k.file = ?2 AND k.guard = ?3)",
    "SELECT count(*) FROM (SELECT volume, file, guard FROM held_value UNION SELECT volume, file, guard "
    "FROM keyed_value) f WHERE NOT EXISTS (SELECT 1 FROM file_handle h WHERE h.volume = f.volume "
    "AND h.file = f.file AND h.guard = f.guard)",
    // A uid sees its own definitions and root's, the system's; its own one
    // of a name where both have one. Root sees the system's alone.
    "SELECT name, type, flags, provider_flag, description, owner, provider FROM definition "
    "WHERE client = ?1 AND name = ?2 AND (uid = ?3 OR uid = 0) ORDER BY uid = ?3 DESC LIMIT 1",
    "SELECT name, type, flags, provider_flag, description, owner, provider FROM definition d "
    "WHERE client = ?1 AND (uid = ?2 OR (uid = 0 AND NOT EXISTS (SELECT 1 FROM definition u "
    "WHERE u.client = d.client AND u.name = d.name AND u.uid = ?2))) ORDER BY position",
    // Each uid stores and replaces its own definitions only.
    "INSERT INTO definition (client, name, type, flags, provider_flag, description, owner, provider, uid) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (client, name, uid) DO UPDATE SET "
    "type = excluded.type, flags = excluded.flags, provider_flag = excluded.provider_flag, "
    "description = excluded.description, owner = excluded.owner, provider = excluded.provider",
};
static_assert(sizeof kStatementTexts / sizeof *kStatementTexts == 34);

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
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return StoreStatus::Damaged;
        default: return StoreStatus::Failed;
    }
}

bool Fits(int written, std::size_t capacity) { return written > 0 && static_cast<std::size_t>(written) < capacity; }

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

// A value row: the file (1 to 3), then client, name, type and bytes.
int BindValueRow(sqlite3_stmt* statement, const FileIdentity& file, Units client, const ValueChange& change) {
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 4, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 5, change.name);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 6, static_cast<std::uint64_t>(change.type));
    if (rc == SQLITE_OK) rc = BindBytes(statement, 7, change.bytes, change.size);
    return rc;
}

int BindHandle(sqlite3_stmt* statement, const KernelFileHandle& handle) {
    int rc = BindNumber(statement, 4, handle.fileSystem);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 5, handle.type);
    if (rc == SQLITE_OK) rc = BindBytes(statement, 6, handle.bytes, handle.size);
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
// Bindings are left: every use binds each of its parameters before it steps.
class Resetting {
public:
    explicit Resetting(sqlite3_stmt* statement) : statement_(statement) {}
    ~Resetting() { sqlite3_reset(statement_); }
    Resetting(const Resetting&) = delete;
    Resetting& operator=(const Resetting&) = delete;

private:
    sqlite3_stmt* statement_;
};

// A keyed row whose attribute marks it keeps its type with this added.
constexpr sqlite3_int64 kMarkedType = 64;

struct ValueRow {
    ValueSink& sink;
    Units name;  // when the name is not a column
    Database::Marked marked = Database::Marked::kEither;
};

StoreStatus TakeValue(sqlite3_stmt* statement, int first, ValueRow& row, Units name) {
    sqlite3_int64 type = sqlite3_column_int64(statement, first);
    const bool marked = type >= kMarkedType && type < 2 * kMarkedType;
    if (marked) type -= kMarkedType;
    if (row.marked != Database::Marked::kEither && marked != (row.marked == Database::Marked::kYes))
        return StoreStatus::Ok;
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

// Owner-only modes whatever the umask: the folder is made 0700 by
// MakeFolderOf, the database here 0600, and SQLite gives its -wal and -shm
// files the database's mode. A database an earlier version left readable by
// others is narrowed, with its companions.
int MakePrivate(const char* path, bool create) {
    if (create) {
        const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return errno;
        struct stat st {};
        const int rc = fstat(fd, &st) == 0 && (st.st_mode & 0077) != 0 ? fchmod(fd, st.st_mode & 0700) : 0;
        const int error = rc != 0 ? errno : 0;
        close(fd);
        if (error != 0) return error;
    }
    char companion[4096 + 8];
    for (const char* suffix : {"-wal", "-shm"}) {
        if (!Fits(std::snprintf(companion, sizeof companion, "%s%s", path, suffix), sizeof companion)) continue;
        struct stat st {};
        if (lstat(companion, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0)
            chmod(companion, st.st_mode & 0700);
    }
    return 0;
}

// Raised with every change of the tables or their meaning; a database of
// this version is opened without a write.
constexpr int kSchemaVersion = 2;
constexpr const char kSetSchemaVersion[] = "PRAGMA user_version = 2";

int NoteFound(void* found, int, char**, char**) {
    *static_cast<bool*>(found) = true;
    return 0;
}

bool OnReadOnlyVolume(const char* path) {
    struct statvfs volume {};
    return statvfs(path, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
}

// Whether a connection would have to make the log's index on a volume
// without room for it: none is open (no index), the log holds nothing the
// database does not (none, or empty), and less room is left than the index
// takes. SQLite maps the index, and on a file system of blocks smaller than
// a page, a write to its pages that finds no room is a fault (SIGBUS), not
// an error.
bool NoRoomForTheLog(const char* path) {
    constexpr unsigned long long kIndexRoom = 64 * 1024;
    char companion[4096 + 8];
    struct stat st {};
    if (!Fits(std::snprintf(companion, sizeof companion, "%s-shm", path), sizeof companion)) return false;
    if (stat(companion, &st) == 0 || errno != ENOENT) return false;
    if (!Fits(std::snprintf(companion, sizeof companion, "%s-wal", path), sizeof companion)) return false;
    if (stat(companion, &st) == 0 ? st.st_size != 0 : errno != ENOENT) return false;
    struct statvfs volume {};
    if (statvfs(path, &volume) != 0) return false;
    // What users may take: blocks kept for root are not all root's either
    // (ext4 keeps some for itself), so root is counted the same.
    return static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize < kIndexRoom;
}

// A file URI of the path, opened as immutable; the characters a URI gives
// a meaning are escaped.
bool ImmutableUri(const char* path, char* uri, std::size_t capacity) {
    constexpr char kStart[] = "file:";
    constexpr char kEnd[] = "?immutable=1";
    std::size_t at = 0;
    auto put = [&](char c) {
        if (at + 1 >= capacity) return false;
        uri[at++] = c;
        return true;
    };
    for (const char* c = kStart; *c != 0; ++c)
        if (!put(*c)) return false;
    for (const char* c = path; *c != 0; ++c) {
        if (*c == '%' || *c == '?' || *c == '#') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(*c);
            if (!put('%') || !put(kHex[byte >> 4]) || !put(kHex[byte & 15])) return false;
        } else if (!put(*c)) {
            return false;
        }
    }
    for (const char* c = kEnd; *c != 0; ++c)
        if (!put(*c)) return false;
    uri[at] = 0;
    return true;
}

constexpr std::size_t kReportBytes = 4096 + 128;

// A store that cannot be used is named on standard error, where a command's
// user or the service's journal sees it; every request on it fails alike,
// so a line once per process for the same store and fault is enough.
void Report(const char* what, const char* path) {
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    static char reported[kReportBytes];
    char line[kReportBytes];
    int length = std::snprintf(line, sizeof line - 1, "attrclient: %s: %s", what, path);
    if (length <= 0) return;
    if (static_cast<std::size_t>(length) > sizeof line - 2) length = static_cast<int>(sizeof line - 2);
    pthread_mutex_lock(&lock);
    const bool again = std::strcmp(reported, line) == 0;
    if (!again) std::memcpy(reported, line, static_cast<std::size_t>(length) + 1);
    pthread_mutex_unlock(&lock);
    if (again) return;
    line[length++] = '\n';
    (void)!write(STDERR_FILENO, line, static_cast<std::size_t>(length));
}

}  // namespace

Database::~Database() {
    if (owner_ != getpid()) {
        if (lockFd_ >= 0) close(lockFd_);
        if (gateFd_ >= 0) close(gateFd_);
        return;
    }
    Close();
}

void Database::Close() {
    if (connection_ != nullptr) {
        // The log is kept when the last connection closes (Connect), and
        // emptied by that connection's checkpoint: frames left in it would be
        // copied into the database again by the next process's first
        // connection, a reader's too. Only now: a limit while writing would
        // cut the log back after every checkpoint, and each commit would
        // then grow the file again.
        if (!readOnly_) sqlite3_exec(connection_, "PRAGMA journal_size_limit = 0", nullptr, nullptr, nullptr);
        for (sqlite3_stmt*& statement : statements_) {
            sqlite3_finalize(statement);
            statement = nullptr;
        }
        sqlite3_close(connection_);
        connection_ = nullptr;
    }
    heldReadBound_ = false;
    durable_ = false;
    readOnly_ = false;
    writeRefusal_ = StoreStatus::Ok;
    path_[0] = 0;
    if (lockFd_ >= 0) close(lockFd_);
    if (gateFd_ >= 0) close(gateFd_);
    lockFd_ = -1;
    gateFd_ = -1;
}

StoreStatus Database::Status(int rc) const {
    const StoreStatus status = StatusOfSqlite(rc);
    // Found damaged after it was opened (Open names one found so as it opens).
    if (status == StoreStatus::Damaged && path_[0] != 0) Report("the store's database is damaged", path_);
    return status;
}

void Database::UseFolder(const char* folder) { std::snprintf(folder_, sizeof folder_, "%s", folder); }

void Database::CloseIfStoreMoved() {
    if (connection_ == nullptr || owner_ != getpid() || folder_[0] != 0) return;
    char path[kMaxPath];
    struct stat st {};
    if (DatabasePath(path, sizeof path) && std::strcmp(path, path_) == 0 && stat(path, &st) == 0 &&
        static_cast<std::uint64_t>(st.st_dev) == device_ && static_cast<std::uint64_t>(st.st_ino) == inode_)
        return;
    Close();
}

StoreStatus Database::Open(bool create) {
    // One opened for want of room serves one call: the next may find room again.
    if (connection_ != nullptr && owner_ == getpid() && writeRefusal_ == StoreStatus::NoSpace) Close();
    if (connection_ != nullptr && owner_ == getpid()) return StoreStatus::Ok;
    if (connection_ != nullptr) {
        // Left to the parent that opened it; this process opens its own.
        connection_ = nullptr;
        for (sqlite3_stmt*& statement : statements_) statement = nullptr;
        // A lock taken through the parent's open file would be the parent's too.
        Close();
    }
    char path[kMaxPath];
    bool named = folder_[0] != 0;
    if (named ? !Fits(std::snprintf(path, sizeof path, "%s/%s", folder_, kDatabaseFileName), sizeof path)
              : !DatabasePath(path, sizeof path, &named))
        return StoreStatus::Failed;
    struct stat st {};
    const bool exists = stat(path, &st) == 0;
    if (!exists) {
        if (!create) return errno == ENOENT || errno == ENOTDIR ? StoreStatus::NotFound : StatusOfErrno(errno);
        if (const int made = MakeFolderOf(path, !named); made != 0) {
            if (made == EROFS) return StoreStatus::WriteProtected;
            if (made != ENOENT || !named) return StatusOfErrno(made);
            const char* setting = folder_[0] != 0 ? folder_ : std::getenv("ATTRCLIENT_STORE");
            Report("ATTRCLIENT_STORE names a folder whose parent does not exist", setting != nullptr ? setting : path);
            return StoreStatus::NoStoreFolder;
        }
    }
    // Read as it is where nothing can change it, or where the log's index
    // cannot be made for want of room (see NoRoomForTheLog).
    StoreStatus refusal = StoreStatus::Ok;
    if (OnReadOnlyVolume(path)) refusal = StoreStatus::WriteProtected;
    else if (exists && NoRoomForTheLog(path)) refusal = StoreStatus::NoSpace;
    if (refusal == StoreStatus::Ok) {
        if (const int made = MakePrivate(path, !exists || (st.st_mode & 0077) != 0); made != 0)
            return StatusOfErrno(made);
        if (!exists && stat(path, &st) != 0) return StatusOfErrno(errno);
    }
    storeOwner_ = static_cast<std::uint32_t>(st.st_uid);
    StoreStatus made = Connect(path, refusal);
    if (made == StoreStatus::Ok && refusal == StoreStatus::Ok && lockFd_ < 0) {
        lockFd_ = OpenLockFile(path, ".lock", st, exists);
        if (lockFd_ < 0) made = StatusOfErrno(-lockFd_);
    }
    if (made == StoreStatus::Ok && refusal == StoreStatus::Ok && gateFd_ < 0) {
        gateFd_ = OpenLockFile(path, ".gate", st, exists);
        if (gateFd_ < 0) made = StatusOfErrno(-gateFd_);
    }
    if (made != StoreStatus::Ok) {
        if (made == StoreStatus::Damaged) Report("the store's database is damaged", path);
        Close();
        return made;
    }
    std::memcpy(path_, path, std::strlen(path) + 1);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    return StoreStatus::Ok;
}

// A descriptor of the lock file beside the database, or -errno.
int Database::OpenLockFile(const char* path, const char* suffix, const struct stat& database, bool exists) {
    char lock[kMaxPath + 8];
    if (!Fits(std::snprintf(lock, sizeof lock, "%s%s", path, suffix), sizeof lock)) return -ENAMETOOLONG;
    const int fd = open(lock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -errno;
    // Root reaching another user's store (attrdriverd --reclaim) leaves the
    // lock files that user's, as SQLite does its -wal and -shm files.
    struct stat st {};
    if (exists && geteuid() == 0 && fstat(fd, &st) == 0 && st.st_uid != database.st_uid)
        (void)!fchown(fd, database.st_uid, database.st_gid);
    return fd;
}

StoreStatus Database::Connect(const char* path, StoreStatus writeRefusal) {
    const bool asItIs = writeRefusal != StoreStatus::Ok;
    sqlite3* connection = nullptr;
    int opened = SQLITE_OK;
    if (!asItIs) {
        opened = sqlite3_open_v2(path, &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
    } else {
        // Without the log's index, which cannot be made there: nothing can
        // change the database on a volume mounted read-only, and where room
        // is lacking no connection is open (none has made the index).
        char uri[3 * kMaxPath + 32];
        if (!ImmutableUri(path, uri, sizeof uri)) return StoreStatus::Failed;
        opened = sqlite3_open_v2(uri, &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
    }
    if (opened != SQLITE_OK) {
        sqlite3_close(connection);
        return Status(opened);
    }
    sqlite3_busy_timeout(connection, kBusyTimeoutMs);
    connection_ = connection;
    owner_ = getpid();
    readOnly_ = asItIs;
    writeRefusal_ = writeRefusal;
    // The log and its index stay when the connection closes: a later process
    // then reads without making them, which a full disk would not allow.
    int persist = 1;
    sqlite3_file_control(connection_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    StoreStatus made = asItIs ? ReadLayout() : CreateSchema();
    if (made == StoreStatus::Ok) made = ReadStoreId();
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

StoreStatus Database::Prepare(Statement which, sqlite3_stmt** statement) {
    if (connection_ == nullptr) return StoreStatus::Failed;
    if (statements_[which] == nullptr) {
        // A statement made anew has nothing bound.
        if (which == kGetHeld) heldReadBound_ = false;
        const int rc = sqlite3_prepare_v3(connection_, kStatementTexts[which], -1, SQLITE_PREPARE_PERSISTENT,
                                          &statements_[which], nullptr);
        if (rc != SQLITE_OK) return Status(rc);
    }
    *statement = statements_[which];
    return StoreStatus::Ok;
}

StoreStatus Database::Run(Statement which) {
    sqlite3_stmt* statement = nullptr;
    const StoreStatus prepared = Prepare(which, &statement);
    if (prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    return Status(sqlite3_step(statement));
}

StoreStatus Database::SetDurable(bool durable) {
    if (durable == durable_) return StoreStatus::Ok;
    const StoreStatus set = Run(durable ? kSynchronousFull : kSynchronousNormal);
    if (set == StoreStatus::Ok) durable_ = durable;
    return set;
}

StoreStatus Database::Walk(sqlite3_stmt* statement, StoreStatus (*row)(sqlite3_stmt*, void*), void* context,
                           bool* any) {
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return StoreStatus::Ok;
        if (rc != SQLITE_ROW) return Status(rc);
        if (any != nullptr) *any = true;
        if (row == nullptr) return StoreStatus::Ok;
        const StoreStatus taken = row(statement, context);
        if (taken != StoreStatus::Ok) return taken;
    }
}

Database::WriteTransaction::WriteTransaction(Database& database, bool durable) : database_(database) {
    if (database_.readOnly_) {
        status_ = database_.writeRefusal_;
        return;
    }
    database_.StartWriteTransaction();
    // The level is the connection's and cannot change inside a transaction.
    status_ = database_.SetDurable(durable);
    if (status_ == StoreStatus::Ok) status_ = database_.Run(kBegin);
    open_ = status_ == StoreStatus::Ok;
}

Database::WriteTransaction::~WriteTransaction() {
    if (open_) database_.Run(kRollback);
}

StoreStatus Database::WriteTransaction::Commit() {
    if (!open_) return status_;
    status_ = database_.KeepHeldHighBeforeCommit();
    if (status_ == StoreStatus::Ok) status_ = database_.Run(kCommit);
    // A commit that failed leaves the transaction open, to be rolled back.
    if (status_ == StoreStatus::Ok) open_ = false;
    return status_;
}

Database::ReadTransaction::ReadTransaction(Database& database, bool needed) : database_(database) {
    if (!needed) return;
    status_ = database_.Run(kBeginRead);
    open_ = status_ == StoreStatus::Ok;
}

Database::ReadTransaction::~ReadTransaction() {
    // Ending a read transaction cannot lose anything; its status is of no use.
    if (open_) database_.Run(kCommit);
}

namespace {

bool Flock(int fd, int operation) {
    int rc = 0;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

// Row locks this thread holds, through any connection: a sweep never waits
// for one the thread itself holds.
thread_local std::uint32_t rowLocksHeld = 0;

Database::RowLock::RowLock(Database& database, bool exclusive) : fd_(database.lockFd_) {
    if (fd_ < 0) return;
    const int gate = database.gateFd_;
    // Through the gate: shared for a writer, which a sweep waiting for its
    // turn keeps closed; a gate that cannot be had is passed by.
    const bool gated = gate >= 0 && Flock(gate, exclusive ? LOCK_EX : LOCK_SH);
    if (!exclusive) {
        held_ = Flock(fd_, LOCK_SH);
    } else {
        // The writers in flight end in the time of a write; one that does
        // not (stopped, or this very thread's) is not waited for any longer.
        const int wait = rowLocksHeld != 0 ? 0 : kSweepWaitMs;
        for (int waited = 0; !(held_ = Flock(fd_, LOCK_EX | LOCK_NB)) && errno == EWOULDBLOCK && waited < wait;
             waited += kRetryPauseMs)
            sqlite3_sleep(kRetryPauseMs);
    }
    if (gated) Flock(gate, LOCK_UN);
    if (held_) ++rowLocksHeld;
}

Database::RowLock::~RowLock() {
    if (!held_) return;
    flock(fd_, LOCK_UN);
    --rowLocksHeld;
}

StoreStatus Database::GetHeld(std::int64_t row, const FileIdentity& file, Units client, Units name,
                              ValueSink& sink, bool* found) {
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

StoreStatus Database::GetKeyed(const FileIdentity& file, Units client, Units name, ValueSink& sink,
                              bool firstLayout, Marked marked) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kGetKeyed, &statement); prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 4, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 5, name);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(statement, 6, firstLayout ? 1 : 0);
    if (rc != SQLITE_OK) return Status(rc);
    ValueRow row{sink, name, marked};
    return Walk(statement, TakeNamedValue, &row, nullptr);
}

StoreStatus Database::ListKeyed(const FileIdentity& file, Units client, ValueSink& sink, bool firstLayout,
                               Marked marked) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kListKeyed, &statement); prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 4, client);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(statement, 5, firstLayout ? 1 : 0);
    if (rc != SQLITE_OK) return Status(rc);
    ValueRow row{sink, {}, marked};
    return Walk(statement, TakeListedValue, &row, nullptr);
}

StoreStatus Database::PutKeyed(const FileIdentity& file, Units client, const ValueChange& change, bool marked) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kPutKeyed, &statement); prepared != StoreStatus::Ok) return prepared;
    Resetting reset(statement);
    int rc = BindValueRow(statement, file, client, change);
    if (rc == SQLITE_OK && marked) rc = sqlite3_bind_int64(statement, 6, change.type + kMarkedType);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    return Status(rc);
}

StoreStatus Database::DeleteKeyed(const FileIdentity& file, Units client, Units name) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kDeleteKeyed, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 4, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 5, name);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    return Status(rc);
}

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

StoreStatus Database::GetDefinition(Units client, Units name, std::uint32_t uid, IDefinitionSink& sink, bool* found) {
    *found = false;
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kGetDefinition, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindUnits(statement, 1, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 2, name);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 3, uid);
    if (rc != SQLITE_OK) return Status(rc);
    return Walk(statement, TakeDefinition, &sink, found);
}

StoreStatus Database::ListDefinitions(Units client, std::uint32_t uid, IDefinitionSink& sink) {
    sqlite3_stmt* statement = nullptr;
    if (const StoreStatus prepared = Prepare(kListDefinitions, &statement); prepared != StoreStatus::Ok)
        return prepared;
    Resetting reset(statement);
    int rc = BindUnits(statement, 1, client);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 2, uid);
    if (rc != SQLITE_OK) return Status(rc);
    return Walk(statement, TakeDefinition, &sink, nullptr);
}

StoreStatus Database::PutDefinition(Units client, const Definition& definition, std::uint32_t uid) {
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
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    return Status(rc);
}

}  // namespace attrclient::refdriver::posix
