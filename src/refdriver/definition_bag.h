// A definition in its bag form: the seven keys in the order the library writes
// them, as the get-definition reply and each entry of an enumeration reply.
#pragma once

#include "refdriver/reply_writer.h"
#include "refdriver/stores.h"

#include <cstdint>

namespace attrclient::refdriver {

void WriteDefinitionBag(ReplyWriter& bag, const Definition& definition);

// The bytes the bag of a definition takes, computed without writing it.
std::uint64_t DefinitionBagBytes(const Definition& definition);

}  // namespace attrclient::refdriver
