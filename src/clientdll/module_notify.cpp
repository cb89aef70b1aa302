// Load and unload notifications of the shared library: the trace provider is
// registered at load and unregistered at unload; nothing else is set up.
#include "clientdll/trace/trace.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) attrclient::RegisterTracing();
    if (reason == DLL_PROCESS_DETACH) attrclient::UnregisterTracing();
    return TRUE;
}

#else

__attribute__((constructor)) static void AttrClientLoaded() { attrclient::RegisterTracing(); }
__attribute__((destructor)) static void AttrClientUnloading() { attrclient::UnregisterTracing(); }

#endif
