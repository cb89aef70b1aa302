// The one translation of system errors into the stores' statuses, used by
// every Linux store at the point where a system call failed; what the engine
// answers is derived from the status alone.
#pragma once

#include "refdriver/stores.h"

#include <cerrno>

namespace attrclient::refdriver::posix {

constexpr StoreStatus StatusOfErrno(int error) {
    switch (error) {
        case EBADF:
        case ENOENT: return StoreStatus::InvalidHandle;
        case EACCES:
        case EPERM:
        case EROFS: return StoreStatus::AccessDenied;
        case ENOMEM: return StoreStatus::NoMemory;
        // A value too large for the room its attribute may have is as much
        // "no room" as a full disk.
        case ENOSPC:
        case EDQUOT:
        case E2BIG:
        case ERANGE: return StoreStatus::NoSpace;
        default: return StoreStatus::Failed;
    }
}

}  // namespace attrclient::refdriver::posix
