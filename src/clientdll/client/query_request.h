// The request of a Query written straight into the transport's buffer: the
// very bytes that a bag of the identity entries, the flags, the count and a
// byte 1 for each distinct name would serialise to, without the bag's
// allocations. A name given twice stays one entry at its first place.
#pragma once

#include "runtime/text.h"
#include "clientdll/transport/scratch_buffer.h"
#include "runtime/result.h"

#include <cstdint>

namespace attrclient {

struct QueryRequest {
    const Text& client;
    std::uint32_t txnId;
    std::uint32_t fileHandle;
    std::uint32_t flags;
    std::uint32_t count;
    const attr_char16* const* names;
};

// Checks each name in order (CheckValueName's codes and trace) and writes the
// request into `buffer`, its size in `size`. kOutOfMemory for a client name
// too long for a bag value, as the bag refuses it, or no memory for the
// buffer or for the table that finds repeated names among many.
ResultCode WriteQueryRequest(const QueryRequest& request, ScratchBuffer& buffer, std::uint32_t* size);

}  // namespace attrclient
