// Rows of values kept by the file's identity, one per file, client and name.
#include "refdriver/posix/database.h"

#include "refdriver/posix/database_rows.h"

#include <sqlite3.h>

namespace attrclient::refdriver::posix {

using namespace database_rows;

StoreStatus Database::GetKeyed(const FileIdentity& file, Units client, Units name, IValueSink& sink,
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

StoreStatus Database::ListKeyed(const FileIdentity& file, Units client, IValueSink& sink, bool firstLayout,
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

}  // namespace attrclient::refdriver::posix
