// Definitions in the database, per client name and uid, in the order first
// stored: a uid sees its own and root's (the system's), stores its own.
#pragma once

#include "refdriver/posix/database.h"
#include "refdriver/stores.h"

namespace attrclient::refdriver::posix {

class DatabaseDefinitionStore final : public IDefinitionStore {
public:
    // `uid`: whose definitions this store reads and puts.
    DatabaseDefinitionStore(Database& database, std::uint32_t uid) : database_(database), uid_(uid) {}

    StoreStatus Get(Units client, Units name, IDefinitionSink& sink) override;
    StoreStatus List(Units client, IDefinitionSink& sink) override;
    StoreStatus Put(Units client, const Definition& definition) override;

private:
    Database& database_;
    std::uint32_t uid_;
};

}  // namespace attrclient::refdriver::posix
