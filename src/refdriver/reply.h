// The reply-size rule: a reply that does not fit the output offered fails the
// call with ERROR_MORE_DATA and the size it needs in the first four bytes.
#pragma once

#include "bag/name_bag.h"

#include <cstdint>

namespace attrclient::refdriver {

// Serialises `reply` into the output when it fits; the result is a system error.
// An output too small even for the four-byte size fails with
// ERROR_INSUFFICIENT_BUFFER and nothing written.
std::uint32_t WriteBagReply(NameBag& reply, void* output, std::uint32_t outputSize, std::uint32_t* returned);

// A four-byte reply: the transaction id of an open, the status of an update.
std::uint32_t WriteDwordReply(std::uint32_t value, void* output, std::uint32_t outputSize,
                              std::uint32_t* returned);

}  // namespace attrclient::refdriver
