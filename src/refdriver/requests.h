// The handlers of the six control codes, one per request; each returns the
// system error of the call.
#pragma once

#include "refdriver/charged_block.h"
#include "runtime/result.h"
#include "refdriver/stores.h"

#include <cstdint>

namespace attrclient::refdriver {

struct RequestBuffers {
    const void* input;
    std::uint32_t inputSize;
    void* output;
    std::uint32_t outputSize;
    std::uint32_t* returned;
    // Where a bag reply that outgrows the output is completed, to be kept
    // for the retry; null when it is only measured.
    ChargedBlock* overflow = nullptr;
};

std::uint32_t OpenFileRequest(IValueStore& values, const RequestBuffers& io);
std::uint32_t QueryValuesRequest(IValueStore& values, const RequestBuffers& io);
std::uint32_t UpdateValuesRequest(IValueStore& values, const RequestBuffers& io);
std::uint32_t GetDefinitionRequest(IDefinitionStore& definitions, const RequestBuffers& io);
std::uint32_t EnumDefinitionsRequest(IDefinitionStore& definitions, const RequestBuffers& io);
std::uint32_t StoreDefinitionRequest(IDefinitionStore& definitions, const RequestBuffers& io);

// The system error for a request bag that could not be read.
std::uint32_t ErrorOfParse(ResultCode parsed);

}  // namespace attrclient::refdriver
