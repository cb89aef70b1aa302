// The reply to one request, built by the engine before anything is written to
// the caller's buffer: under buffered transfer the input and the output share
// one system buffer, so the input must be read in full first.
#pragma once

#include "frame/allocation.h"

#include <cstdint>

namespace attrdrv {

struct ReplyBuffer {
    attrclient::HeapBlock block;
    std::uint32_t size = 0;  // bytes of the reply; may be less than the block
};

}  // namespace attrdrv
