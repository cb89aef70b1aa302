#include "platform/platform.h"

namespace attrclient::platform {

SystemCalls& System() {
    // Starts as a copy of the real functions; tests swap single entries.
    static SystemCalls table = DefaultSystem();
    return table;
}

}  // namespace attrclient::platform
