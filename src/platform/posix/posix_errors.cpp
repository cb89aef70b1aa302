#include "platform/posix/posix_parts.h"

#include <cerrno>

namespace attrclient::platform::posix {
namespace {
thread_local std::uint32_t lastError = 0;
}

std::uint32_t GetLastError() { return lastError; }
void SetLastError(std::uint32_t error) { lastError = error; }

std::uint32_t ErrorFromErrno(int error) {
    switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT: case ECONNREFUSED: case ENOTDIR: return kErrorFileNotFound;
    case EACCES: case EPERM: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EMFILE: case ENFILE: return kErrorTooManyOpenFiles;
    case EINVAL: return kErrorInvalidParameter;
    default: return kErrorGenFailure;
    }
}

}  // namespace attrclient::platform::posix
