// The protocol engine of the reference driver: one device-control request in,
// the reply bytes and a system error out, for the six control codes. What
// lasts lives in the two stores it is given; between two calls the engine
// keeps only the reply of a request that did not fit, for the retry that
// follows, and the memory of such a reply for a while, for the next one
// (kept_reply.h). One engine serves one device handle or connection.
//
// Built for user and kernel mode alike: no exceptions, no standard containers,
// every allocation through the allocator seam.
#pragma once

#include "wire/value_types.h"
#include "refdriver/kept_reply.h"
#include "refdriver/stores.h"

#include <cstdint>

namespace attrclient::refdriver {

// The most values a request may name, and room for the reserved keys.
inline constexpr std::uint32_t kMaxRequestEntries = kMaxValuesPerRequest + 32;
// The largest input any request can have: a request bag of the most entries,
// each of the longest name and value (an enumeration's client name is no
// longer than a value). A larger input is refused with
// ERROR_INVALID_PARAMETER before anything is read of it, so that a host may
// refuse it before holding it.
inline constexpr std::uint32_t kMaxRequestBytes =
    kBagHeaderBytes + kMaxRequestEntries * WireEntryBytes(kMaxBagNameBytes, kTypeBinary, kMaxBagValueBytes);

class Engine {
public:
    // What the engine holds between calls is counted against `budget` when
    // one is given (kept_reply.h).
    Engine(IValueStore& values, IDefinitionStore& definitions, IMemoryBudget* budget = nullptr)
        : values_(values), definitions_(definitions), budget_(budget), kept_(budget) {}

    // `access` is the mask the handle was opened with (1 read, 3 read and
    // write); a code needing more fails with ERROR_ACCESS_DENIED. The input is
    // read in full before the output is written, so the two may be the same
    // memory, as under buffered transfer. Returns 0 or the system error the
    // call fails with; `returned` gets the bytes written to the output.
    std::uint32_t Handle(std::uint32_t code, std::uint32_t access, const void* input, std::uint32_t inputSize,
                         void* output, std::uint32_t outputSize, std::uint32_t* returned);

private:
    IValueStore& values_;
    IDefinitionStore& definitions_;
    IMemoryBudget* budget_;
    KeptReply kept_;
};

}  // namespace attrclient::refdriver
