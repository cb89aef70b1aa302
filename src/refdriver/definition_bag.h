// A definition in its bag form: the seven keys in the order the library writes
// them, as the get-definition reply and each entry of an enumeration reply.
#pragma once

#include "bag/name_bag.h"
#include "refdriver/stores.h"

#include <cstdint>

namespace attrclient::refdriver {

// Fills an empty bag with the definition; the modified flags are left clear.
ResultCode FillDefinitionBag(NameBag& bag, const Definition& definition);

// The bytes FillDefinitionBag's bag serialises to, computed without building it.
std::uint64_t DefinitionBagBytes(const Definition& definition);

}  // namespace attrclient::refdriver
