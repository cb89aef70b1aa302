#include "clientdll/component/live_objects.h"

namespace attrclient {

namespace {
// Zero from static initialisation, before any code of the library runs.
constinit std::atomic<std::int32_t> liveObjects{0};
}  // namespace

std::atomic<std::int32_t>& LiveObjectCount() { return liveObjects; }

}  // namespace attrclient
