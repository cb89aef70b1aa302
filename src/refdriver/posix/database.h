// The reference driver's SQLite database (WAL mode, busy timeout): the rows
// of values too large for their file's attributes, which an attribute refers
// to by row id; the values of files that have no user attributes, keyed by
// the file's identity; and the definitions of every client name. One object
// is one connection; its user runs one call at a time. It is opened on first
// need, by a reader only when it exists, and stays open: a connection
// pooled by the builtin device serves request after request.
//
// The folder is made 0700 and the database (so also its -wal and -shm files,
// which SQLite gives the database's mode) 0600, whatever the umask.
#pragma once

#include "refdriver/posix/kernel_file_handle.h"
#include "refdriver/posix/value_reference.h"
#include "refdriver/stores.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

namespace attrclient::refdriver::posix {

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the connection unless it is open. Without `create`, a database that
    // does not exist yet gives NotFound and nothing is made.
    StoreStatus Open(bool create);
    // Closes the connection when ATTRCLIENT_STORE now names another folder,
    // or the database there is another file than the one opened, so that
    // the next Open finds the store as it is now.
    void CloseIfStoreMoved();
    // Opens the database of this folder instead of the one ATTRCLIENT_STORE
    // names (before the first Open): the reclaim pass names a folder it holds
    // open, as /proc/self/fd/N, so that no later change of the path moves it.
    void UseFolder(const char* folder);
    // The id of this database, which references to its rows carry; set once open.
    const StoreId& storeId() const { return storeId_; }

    // A write transaction, begun at once (waiting out other writers) and
    // rolled back unless committed. A durable one is on disk when Commit
    // returns (synchronous = FULL); any other survives a crash of the process
    // but may be lost with the power.
    class WriteTransaction {
    public:
        WriteTransaction(Database& database, bool durable);
        ~WriteTransaction();
        WriteTransaction(const WriteTransaction&) = delete;
        WriteTransaction& operator=(const WriteTransaction&) = delete;
        StoreStatus status() const { return status_; }
        StoreStatus Commit();

    private:
        Database& database_;
        StoreStatus status_;
        bool open_ = false;
    };

    // A read transaction: every row read in it comes from one snapshot, under
    // one lock. Not `needed`: nothing is begun (a single read is one already).
    class ReadTransaction {
    public:
        ReadTransaction(Database& database, bool needed);
        ~ReadTransaction();
        ReadTransaction(const ReadTransaction&) = delete;
        ReadTransaction& operator=(const ReadTransaction&) = delete;
        StoreStatus status() const { return status_; }

    private:
        Database& database_;
        StoreStatus status_ = StoreStatus::Ok;
        bool open_ = false;
    };

    // Held so that no sweep reclaims a row between its commit and the moment
    // its attribute refers to it: writers share it, a sweep takes it alone.
    // A sweep waits out the writers in flight and gets its turn however many
    // keep coming: it closes a gate (a second lock file, which writers pass
    // shared on their way in) before it waits, and opens it once it holds
    // the lock or has waited 2 seconds (see held()); it does not wait for a
    // row lock its own thread holds.
    class RowLock {
    public:
        RowLock(Database& database, bool exclusive);
        ~RowLock();
        RowLock(const RowLock&) = delete;
        RowLock& operator=(const RowLock&) = delete;
        // False where the lock files cannot be had (a store read as it is),
        // or for a sweep that writes in flight kept waiting too long.
        bool held() const { return held_; }

    private:
        int fd_ = -1;
        bool held_ = false;
    };

    // Counts a write of rows through this connection, which serves one
    // device handle after another: every so many, the writer checks the
    // file's rows for garbage.
    std::uint32_t CountRowWrite() { return ++rowWrites_; }

    // Rows that an attribute refers to (database_held_rows.cpp; their ids,
    // database_row_ids.cpp). A row is read only with the file and
    // names it was written for, so a reference can never read another's value.
    // Held rows are inserted, updated and deleted only inside a
    // WriteTransaction, whose commit keeps their ids from being given out again.
    StoreStatus GetHeld(std::int64_t row, const FileIdentity& file, Units client, Units name, IValueSink& sink,
                        bool* found);
    StoreStatus InsertHeld(const FileIdentity& file, Units client, const ValueChange& change, std::int64_t* row);
    // Replaces the value of the row in place, only if it is the row of that
    // file, client and name (as GetHeld would read it): *updated says whether it was.
    StoreStatus UpdateHeld(std::int64_t row, const FileIdentity& file, Units client, const ValueChange& change,
                           bool* updated);
    StoreStatus DeleteHeld(std::int64_t row, const FileIdentity& file);
    // Whether the file has a row of the client and name besides `row`.
    StoreStatus AnyOtherHeldOfName(const FileIdentity& file, Units client, Units name, std::int64_t row, bool* any);
    // Each row of the file below `below`, as id, client and name, from the largest id down.
    StoreStatus ListHeldOfFile(const FileIdentity& file, std::int64_t below,
                               StoreStatus (*take)(void* context, std::int64_t row, Units client, Units name),
                               void* context);

    // Values kept by identity (database_keyed_rows.cpp); the sink gets found values only. Rows the
    // first layout left are read only with `firstLayout`: that layout's
    // marker on a file could say "nothing of this file in the database"
    // while stale rows were left, and such rows must not come back.
    // A row is marked when the file's attribute of its name marks it (the
    // store's business, value_reference.h); reads take rows of one kind, or both.
    enum class Marked : std::uint8_t { kNo, kYes, kEither };
    StoreStatus GetKeyed(const FileIdentity& file, Units client, Units name, IValueSink& sink, bool firstLayout,
                         Marked marked = Marked::kNo);
    StoreStatus ListKeyed(const FileIdentity& file, Units client, IValueSink& sink, bool firstLayout,
                          Marked marked = Marked::kNo);
    // Whether the database held rows of the first layout when it was opened.
    bool hasFirstLayoutRows() const { return firstLayoutRows_; }
    StoreStatus PutKeyed(const FileIdentity& file, Units client, const ValueChange& change, bool marked = false);
    StoreStatus DeleteKeyed(const FileIdentity& file, Units client, Units name);

    // Deletes the rows (and handles) of files that had the same inode number
    // on the volume before this one: an inode number names one living file at
    // a time, so those files are gone. Nothing for a file without a guard.
    StoreStatus DeleteEarlierFiles(const FileIdentity& file);

    // Kernel file handles of files with rows (kernel_file_handle.h;
    // database_file_handles.cpp, with DeleteEarlierFiles): each
    // transaction that writes rows of a file records its handle.
    StoreStatus PutHandle(const FileIdentity& file, const KernelFileHandle& handle);
    struct KnownFile {
        FileIdentity identity;
        KernelFileHandle handle;
        bool valid = false;  // a handle of a size no kernel gives is never tried
    };
    // Up to `room` files with a handle, in order, from the first after
    // `after` (null: from the first of all).
    StoreStatus ListHandles(const FileIdentity* after, KnownFile* files, std::uint32_t room, std::uint32_t* count);
    // Deletes every row of a file that is gone, and its handle, only while
    // the handle recorded is still `handle`; *rows says how many rows went.
    StoreStatus DeleteGoneFile(const FileIdentity& file, const KernelFileHandle& handle, std::uint64_t* rows);
    // Forgets the handle of a file that has no rows left.
    StoreStatus DeleteUnusedHandle(const FileIdentity& file);
    // Files with rows but no handle (written before handles were recorded,
    // or on a file system that gives none).
    StoreStatus CountFilesWithoutHandle(std::uint64_t* count);

    // Definitions of a client name as `uid` sees them (database_definitions.cpp): its own and the
    // system's (root's, uid 0), its own one of a name where both have one;
    // listed in the order each was first stored. A uid stores and replaces
    // its own only (root's are the system's).
    StoreStatus GetDefinition(Units client, Units name, std::uint32_t uid, IDefinitionSink& sink, bool* found);
    StoreStatus ListDefinitions(Units client, std::uint32_t uid, IDefinitionSink& sink);
    StoreStatus PutDefinition(Units client, const Definition& definition, std::uint32_t uid);

private:
    enum Statement : int {
        kBegin,
        kBeginRead,
        kCommit,
        kRollback,
        kSynchronousFull,
        kSynchronousNormal,
        kStoreId,
        kGetHeld,
        kHeldTop,
        kNextHeld,
        kRaiseHeldHigh,
        kInsertHeld,
        kUpdateHeld,
        kDeleteHeld,
        kListHeldOfFile,
        kOtherHeldOfName,
        kGetKeyed,
        kListKeyed,
        kPutKeyed,
        kDeleteKeyed,
        kAnyEarlier,
        kDeleteEarlierHeld,
        kDeleteEarlierKeyed,
        kDeleteEarlierHandle,
        kPutHandle,
        kListHandles,
        kDeleteHandle,
        kDeleteRowsHeld,
        kDeleteRowsKeyed,
        kDeleteUnusedHandle,
        kCountFilesWithoutHandle,
        kGetDefinition,
        kListDefinitions,
        kPutDefinition,
        kStatementCount
    };

    void Close();
    // What SQLite's result code means for the store; a damaged database is
    // named on standard error (once per process and file).
    StoreStatus Status(int rc) const;
    StoreStatus Prepare(Statement which, sqlite3_stmt** statement);
    StoreStatus Run(Statement which);
    // Refusal Ok: a connection that reads and writes; else one that reads the
    // database as it is, and refuses writes with `writeRefusal`.
    StoreStatus Connect(const char* path, StoreStatus writeRefusal);
    // The tables and the migrations of earlier layouts (database_schema.cpp).
    StoreStatus CreateSchema();
    StoreStatus SchemaVersion(int* version);
    StoreStatus SeparateDefinitions();
    // What the layout of an earlier version left that reads must know.
    StoreStatus ReadLayout();
    StoreStatus ReadStoreId();
    StoreStatus SetDurable(bool durable);
    // Row ids of held values are never given out twice. SQLite gives a new
    // row the largest id plus one, so only a deletion of the row with the
    // largest id could let its id come again: a write transaction notes the
    // largest id before its first deletion of held rows, and if its deletions
    // lowered it, records it (held_high) before it commits; a new row's id is
    // above both. (Databases made with AUTOINCREMENT keep it instead.)
    StoreStatus LargestHeldId(std::int64_t* id);
    StoreStatus NoteHeldBeforeDeletion();
    StoreStatus KeepHeldHighBeforeCommit();
    StoreStatus NextHeldId(std::int64_t* id);
    void StartWriteTransaction() {
        heldTopBefore_ = -1;
        nextHeld_ = 0;
    }
    StoreStatus Walk(sqlite3_stmt* statement, StoreStatus (*row)(sqlite3_stmt*, void*), void* context,
                     bool* any);

    sqlite3* connection_ = nullptr;
    // The process that opened the connection: one carried into a child by
    // fork must not be used there, nor closed.
    int owner_ = 0;
    sqlite3_stmt* statements_[kStatementCount] = {};
    StoreId storeId_;
    bool durable_ = false;
    // Opened as it is (a read-only volume, or no room for the log's index):
    // nothing is written, writes are refused with writeRefusal_.
    bool readOnly_ = false;
    StoreStatus writeRefusal_ = StoreStatus::Ok;
    bool firstLayoutRows_ = false;
    // The file and client the statement that reads held rows has bound: the
    // same for every row of a request, so bound once (a copy of the client,
    // which SQLite keeps) and again only when they change or the statement is
    // made anew.
    static constexpr std::uint32_t kBoundClientUnits = 64;
    bool heldReadBound_ = false;
    FileIdentity heldReadFile_;
    char16 heldReadClient_[kBoundClientUnits] = {};
    std::uint32_t heldReadClientUnits_ = 0;
    bool HeldReadBoundTo(const FileIdentity& file, Units client) const;
    // held_value was made with AUTOINCREMENT (databases of earlier versions).
    bool heldAutoincrement_ = false;
    // In the write transaction under way: the largest held id before its first
    // deletion of held rows (-1: none yet), and the id of its next new row (0:
    // not known yet).
    std::int64_t heldTopBefore_ = -1;
    std::int64_t nextHeld_ = 0;
    // The file that RowLock locks, beside the database, and its gate; -1 until opened.
    int lockFd_ = -1;
    int gateFd_ = -1;
    std::uint32_t rowWrites_ = 0;
    int OpenLockFile(const char* path, const char* suffix, const struct stat& database, bool exists);
    // The database opened: its path and file (CloseIfStoreMoved).
    static constexpr std::size_t kMaxPath = 4096;
    char path_[kMaxPath] = {};
    char folder_[64] = {};  // UseFolder's, or empty
    std::uint64_t device_ = 0;
    std::uint32_t storeOwner_ = 0;  // of the database file: definitions from before owners are its
    std::uint64_t inode_ = 0;
};

}  // namespace attrclient::refdriver::posix
