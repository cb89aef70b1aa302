// The protocol engine as the driver's dispatch sees it: one request in, the
// reply bytes and a status out.
#pragma once

#include "kernel.h"

#include "reply_buffer.h"

#include <cstdint>

namespace attrdrv {

class EngineHost {
public:
    NTSTATUS Start();
    void Stop();

    // Answers one request. The input is read in full before this returns; the
    // reply is the caller's to copy out. A failure status comes with no reply.
    NTSTATUS Answer(std::uint32_t code, const void* input, std::uint32_t inputSize, ReplyBuffer& reply);

private:
    std::uint32_t nextTransaction_ = 0;
};

}  // namespace attrdrv
