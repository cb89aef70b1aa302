#include "refdriver/posix/database_definition_store.h"

namespace attrclient::refdriver::posix {

// Reading never creates the database: before the first store there is nothing to find.
StoreStatus DatabaseDefinitionStore::Get(Units client, Units name, IDefinitionSink& sink) {
    if (const StoreStatus opened = database_.Open(false); opened != StoreStatus::Ok) return opened;
    bool found = false;
    const StoreStatus got = database_.GetDefinition(client, name, uid_, sink, &found);
    if (got != StoreStatus::Ok) return got;
    return found ? StoreStatus::Ok : StoreStatus::NotFound;
}

StoreStatus DatabaseDefinitionStore::List(Units client, IDefinitionSink& sink) {
    const StoreStatus opened = database_.Open(false);
    if (opened == StoreStatus::NotFound) return StoreStatus::Ok;
    if (opened != StoreStatus::Ok) return opened;
    return database_.ListDefinitions(client, uid_, sink);
}

StoreStatus DatabaseDefinitionStore::Put(Units client, const Definition& definition) {
    if (const StoreStatus opened = database_.Open(true); opened != StoreStatus::Ok) return opened;
    return database_.PutDefinition(client, definition, uid_);
}

}  // namespace attrclient::refdriver::posix
