// Definitions in the database, per client name, in the order first stored.
// Everyone reads every definition; one belongs to the uid that first stored
// it, and only that uid or root may replace it.
#pragma once

#include "refdriver/posix/database.h"
#include "refdriver/stores.h"

namespace attrclient::refdriver::posix {

class DatabaseDefinitionStore final : public IDefinitionStore {
public:
    // `uid`: whom the definitions this store puts belong to.
    DatabaseDefinitionStore(Database& database, std::uint32_t uid) : database_(database), uid_(uid) {}

    StoreStatus Get(Units client, Units name, IDefinitionSink& sink) override;
    StoreStatus List(Units client, IDefinitionSink& sink) override;
    StoreStatus Put(Units client, const Definition& definition) override;

private:
    Database& database_;
    std::uint32_t uid_;
};

}  // namespace attrclient::refdriver::posix
