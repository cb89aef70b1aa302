// The protocol engine inside the driver, with stores that keep everything in
// memory for as long as the driver runs: definitions per client name, values
// per announced file (see announced_files.h for why not per file).
#pragma once

#include "announced_files.h"
#include "refdriver/engine.h"
#include "refdriver/memory_stores.h"

#include <cstdint>

namespace attrdrv {

class EngineHost {
public:
    EngineHost() = default;
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    // Answers one request: the system error the caller's call fails with (0
    // for success), and in `returned` the bytes written to `output`. The input
    // is read in full before the output is written, so the two may be the
    // same memory.
    std::uint32_t Handle(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                         std::uint32_t outputSize, std::uint32_t* returned);

private:
    std::uint32_t Announce(const void* input, void* output, std::uint32_t* returned);
    // Binds the handle value of a query or update to its transaction's file.
    bool BindRequestHandle(const void* input, std::uint32_t inputSize);

    attrclient::refdriver::MemoryValueStore values_;
    attrclient::refdriver::MemoryDefinitionStore definitions_;
    AnnouncedFiles files_{values_};
    attrclient::refdriver::Engine engine_{values_, definitions_};
};

}  // namespace attrdrv
