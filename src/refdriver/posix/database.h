// The reference driver's SQLite database (WAL mode, busy timeout): the values
// that files could not hold, keyed by the file's identity, and the definitions
// of every client name. One object is one connection; its user runs one call
// at a time. It is opened on first need, by a reader only when it exists.
#pragma once

#include "refdriver/stores.h"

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

    // A write transaction, begun at once (waiting out other writers) and
    // rolled back unless committed.
    class WriteTransaction {
    public:
        explicit WriteTransaction(Database& database);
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

    // Values; the sink gets found values only.
    StoreStatus GetValue(const FileIdentity& file, Units client, Units name, IValueSink& sink);
    StoreStatus ListValues(const FileIdentity& file, Units client, IValueSink& sink);
    StoreStatus PutValue(const FileIdentity& file, Units client, const ValueChange& change);
    StoreStatus DeleteValue(const FileIdentity& file, Units client, Units name);
    StoreStatus FileHasValues(const FileIdentity& file, bool* has);

    // Definitions, listed in the order each was first stored.
    StoreStatus GetDefinition(Units client, Units name, IDefinitionSink& sink, bool* found);
    StoreStatus ListDefinitions(Units client, IDefinitionSink& sink);
    // Stores or replaces a definition for `uid`; AccessDenied when another
    // uid owns it and the caller is not `privileged`.
    StoreStatus PutDefinition(Units client, const Definition& definition, std::uint32_t uid, bool privileged);

private:
    enum Statement : int {
        kBegin,
        kCommit,
        kRollback,
        kGetValue,
        kListValues,
        kPutValue,
        kDeleteValue,
        kFileHasValues,
        kGetDefinition,
        kListDefinitions,
        kPutDefinition,
        kStatementCount
    };

    StoreStatus Prepare(Statement which, sqlite3_stmt** statement);
    StoreStatus Run(Statement which);
    StoreStatus CreateSchema();
    StoreStatus Walk(sqlite3_stmt* statement, StoreStatus (*row)(sqlite3_stmt*, void*), void* context,
                     bool* any);

    sqlite3* connection_ = nullptr;
    // The process that opened the connection: one carried into a child by
    // fork must not be used there, nor closed.
    int owner_ = 0;
    sqlite3_stmt* statements_[kStatementCount] = {};
};

}  // namespace attrclient::refdriver::posix
