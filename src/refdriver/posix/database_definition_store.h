// Definitions in the database, per client name, in the order first stored.
#pragma once

#include "refdriver/posix/database.h"
#include "refdriver/stores.h"

namespace attrclient::refdriver::posix {

class DatabaseDefinitionStore final : public IDefinitionStore {
public:
    explicit DatabaseDefinitionStore(Database& database) : database_(database) {}

    StoreStatus Get(Units client, Units name, IDefinitionSink& sink) override;
    StoreStatus List(Units client, IDefinitionSink& sink) override;
    StoreStatus Put(Units client, const Definition& definition) override;

private:
    Database& database_;
};

}  // namespace attrclient::refdriver::posix
