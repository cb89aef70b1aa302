#include "platform/posix/posix_device_module.h"

#include "platform/posix/posix_parts.h"

#include <dlfcn.h>
#include <limits.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace attrclient::platform::posix {
namespace {

// The path of the module: the setting, else beside this code's own file.
bool ModulePath(char (&path)[PATH_MAX]) {
    const char* setting = std::getenv("ATTRCLIENT_DRIVER_MODULE");
    if (setting != nullptr && *setting != 0) {
        return std::snprintf(path, sizeof path, "%s", setting) < static_cast<int>(sizeof path);
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LoadDeviceModule), &info) == 0 || info.dli_fname == nullptr) return false;
    const char* self = info.dli_fname;
    char program[PATH_MAX];
    // The main program's own entry may carry no name; the kernel knows it.
    if (*self == 0 || std::strchr(self, '/') == nullptr) {
        if (realpath("/proc/self/exe", program) == nullptr) return false;
        self = program;
    }
    const char* slash = std::strrchr(self, '/');
    const int folder = static_cast<int>(slash - self);
    return std::snprintf(path, sizeof path, "%.*s/%s", folder, self, kDeviceModuleFile) < static_cast<int>(sizeof path);
}

}  // namespace

const DeviceModule* LoadDeviceModule() {
    char path[PATH_MAX];
    if (!ModulePath(path)) {
        TracePlatformText("driver module: no path to look in");
        return nullptr;
    }
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        TracePlatformText("driver module not loaded", path, dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<DeviceModuleEntry>(dlsym(library, kDeviceModuleEntry));
    const DeviceModule* module = entry != nullptr ? entry() : nullptr;
    if (module == nullptr || module->version != kDeviceModuleVersion || module->Open == nullptr ||
        module->Control == nullptr || module->Close == nullptr) {
        TracePlatformText("not a driver module of this version", path, nullptr);
        // RTLD_NODELETE keeps it mapped; dropping the reference is all that is left.
        dlclose(library);
        return nullptr;
    }
    return module;
}

}  // namespace attrclient::platform::posix
