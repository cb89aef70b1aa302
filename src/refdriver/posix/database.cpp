// The connection: finding, making and opening the store's database with the
// modes it must have, its prepared statements, transactions and row locks.
// The tables are each in a unit of their own (database_*.cpp).
#include "refdriver/posix/database.h"

#include "refdriver/posix/database_rows.h"
#include "refdriver/posix/store_errors.h"
#include "refdriver/posix/store_location.h"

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

namespace attrclient::refdriver::posix {

using namespace database_rows;

namespace {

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

// snprintf returns the length it wanted without the terminator, so a result equal to the capacity
// already means a cut text: 4104 does not fit a buffer of 4104 bytes, 4103 does.
bool Fits(int written, std::size_t capacity) { return written > 0 && static_cast<std::size_t>(written) < capacity; }

// Owner-only modes whatever the umask: the folder is made 0700 by
// MakeFolderOf, the database here 0600, and SQLite gives its -wal and -shm
// files the database's mode. A database an earlier version left readable by
// others is narrowed, with its companions.
int MakePrivate(const char* path, bool create) {
    // Open also passes create for a database that exists but is open to group or others, so this
    // branch both makes files and narrows them.
    if (create) {
        // The mode is given at creation, so a new file is at no moment open to others. Without
        // O_EXCL an existing file is opened as it is, and O_NOFOLLOW refuses a symbolic link as
        // the last part of the path.
        const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return errno;
        struct stat st {};
        // Masking with 0700 drops the bits of group and others and keeps the owner's: 0644 becomes
        // 0600. The descriptor is used so that the file checked is the file changed.
        const int rc = fstat(fd, &st) == 0 && (st.st_mode & 0077) != 0 ? fchmod(fd, st.st_mode & 0700) : 0;
        const int error = rc != 0 ? errno : 0;
        // Closing a descriptor drops the POSIX record locks the process holds on that file, and
        // SQLite locks with those on Unix. That is why this runs before the connection is opened
        // and not after.
        close(fd);
        if (error != 0) return error;
    }
    char companion[4096 + 8];
    for (const char* suffix : {"-wal", "-shm"}) {
        if (!Fits(std::snprintf(companion, sizeof companion, "%s%s", path, suffix), sizeof companion)) continue;
        struct stat st {};
        // A companion that does not exist fails lstat and is passed over, and so is anything but a
        // regular file.
        if (lstat(companion, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0)
            chmod(companion, st.st_mode & 0700);
    }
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
    // Reached with open_ still set when Commit was not called or did not succeed, so an early
    // return on an error undoes everything done so far.
    if (open_) database_.Run(kRollback);
}

StoreStatus Database::WriteTransaction::Commit() {
    if (!open_) return status_;
    // Written inside the transaction, so the deletion of the highest row and the record of its id
    // reach the disk together or not at all.
    status_ = database_.KeepHeldHighBeforeCommit();
    if (status_ == StoreStatus::Ok) status_ = database_.Run(kCommit);
    // A commit that failed leaves the transaction open, to be rolled back.
    if (status_ == StoreStatus::Ok) open_ = false;
    return status_;
}

// When not needed nothing is begun and the destructor has nothing to end, so a caller with a
// single read can pass false and save two statements.
Database::ReadTransaction::ReadTransaction(Database& database, bool needed) : database_(database) {
    if (!needed) return;
    // A plain BEGIN takes no lock yet: the snapshot is fixed by the first read, and the reads
    // after it see that same state whatever other connections commit meanwhile.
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

}  // namespace attrclient::refdriver::posix
