// Registration of the trace provider at load and its end at unload.
#include "frame/trace.h"

namespace attrclient {

void RegisterTracing() {
    // Filled in with the control callback and the boot-time logger settings.
    Trace().active.store(true);
}

void UnregisterTracing() { Trace().active.store(false); }

}  // namespace attrclient
