// Storage for one request or reply: 2048 bytes inside the operation's own
// frame, or a heap block of exactly the size needed when that is larger.
#pragma once

#include "runtime/scratch_array.h"

namespace attrclient {

using ScratchBuffer = ScratchArray<unsigned char, 2048>;

}  // namespace attrclient
