// The process-wide count of live component objects, exported as GetObjectCount.
#pragma once

#include <atomic>
#include <cstdint>

namespace attrclient {

std::atomic<std::int32_t>& LiveObjectCount();

}  // namespace attrclient
