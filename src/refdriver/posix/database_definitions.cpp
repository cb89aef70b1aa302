// Definitions, each uid's own, root's shared by every uid.
#include "refdriver/posix/database.h"

#include "refdriver/posix/database_rows.h"

#include <sqlite3.h>

#include <utility>

namespace attrclient::refdriver::posix {

using namespace database_rows;

namespace {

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
