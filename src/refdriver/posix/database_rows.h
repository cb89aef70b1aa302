// What the database's table units share: binding and reading columns, and
// handing value rows to a sink. For the files of Database only.
#pragma once

#include "clientdll/bag/text.h"
#include "refdriver/posix/database.h"

#include <sqlite3.h>

#include <cstring>

namespace attrclient::refdriver::posix::database_rows {

// How long a connection waits out others: the busy handler, and the retries
// of what it does not cover.
inline constexpr int kBusyTimeoutMs = 10000;
inline constexpr int kRetryPauseMs = 2;

// SQLite binds a null pointer as NULL, so an empty blob needs some address.
inline constexpr unsigned char kEmpty[1] = {0};

inline int BindBytes(sqlite3_stmt* statement, int index, const void* bytes, std::uint32_t size) {
    return sqlite3_bind_blob(statement, index, size != 0 ? bytes : kEmpty, static_cast<int>(size), SQLITE_STATIC);
}
inline int BindUnits(sqlite3_stmt* statement, int index, Units units) {
    return BindBytes(statement, index, units.data, units.bytes());
}
inline int BindNumber(sqlite3_stmt* statement, int index, std::uint64_t value) {
    return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value));
}
inline int BindFile(sqlite3_stmt* statement, const FileIdentity& file) {
    int rc = BindNumber(statement, 1, file.volume);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 2, file.file);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 3, file.guard);
    return rc;
}

// A value row: the file (1 to 3), then client, name, type and bytes.
inline int BindValueRow(sqlite3_stmt* statement, const FileIdentity& file, Units client, const ValueChange& change) {
    int rc = BindFile(statement, file);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 4, client);
    if (rc == SQLITE_OK) rc = BindUnits(statement, 5, change.name);
    if (rc == SQLITE_OK) rc = BindNumber(statement, 6, static_cast<std::uint64_t>(change.type));
    if (rc == SQLITE_OK) rc = BindBytes(statement, 7, change.bytes, change.size);
    return rc;
}

inline int BindHandle(sqlite3_stmt* statement, const KernelFileHandle& handle) {
    int rc = BindNumber(statement, 4, handle.fileSystem);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 5, handle.type);
    if (rc == SQLITE_OK) rc = BindBytes(statement, 6, handle.bytes, handle.size);
    return rc;
}

// Copies a column of UTF-16 bytes to aligned storage; kBadFormat for an odd length.
inline ResultCode ColumnText(sqlite3_stmt* statement, int column, Text& text) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    if (size % 2 != 0) return kBadFormat;
    // Text copies with memcpy, so the column's bytes may lie at any address.
    return text.Assign(reinterpret_cast<const char16*>(bytes), static_cast<std::size_t>(size) / 2);
}

// A name column as value names are: at most 12 units.
inline bool ColumnName(sqlite3_stmt* statement, int column, char16 (&units)[kMaxValueNameUnits], Units* name) {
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
inline constexpr sqlite3_int64 kMarkedType = 64;

struct ValueRow {
    IValueSink& sink;
    Units name;  // when the name is not a column
    Database::Marked marked = Database::Marked::kEither;
};

inline StoreStatus TakeValue(sqlite3_stmt* statement, int first, ValueRow& row, Units name) {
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

inline StoreStatus TakeNamedValue(sqlite3_stmt* statement, void* context) {
    auto& row = *static_cast<ValueRow*>(context);
    return TakeValue(statement, 0, row, row.name);
}

inline StoreStatus TakeListedValue(sqlite3_stmt* statement, void* context) {
    auto& row = *static_cast<ValueRow*>(context);
    char16 units[kMaxValueNameUnits];
    Units name;
    if (!ColumnName(statement, 0, units, &name)) return StoreStatus::Ok;
    return TakeValue(statement, 1, row, name);
}

}  // namespace attrclient::refdriver::posix::database_rows
