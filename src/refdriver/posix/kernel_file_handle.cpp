#include "refdriver/posix/kernel_file_handle.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace attrclient::refdriver::posix {
namespace {

// struct file_handle with room for the largest handle.
class HandleRoom {
public:
    HandleRoom() { std::memset(storage_, 0, sizeof storage_); }
    file_handle& header() { return *reinterpret_cast<file_handle*>(storage_); }

private:
    alignas(file_handle) unsigned char storage_[sizeof(file_handle) + KernelFileHandle::kMaxBytes];
};

// Tries of an open by handle that the kernel answers ENOMEM, 1 ms apart.
constexpr int kMemoryRetries = 50;
constexpr long kMemoryRetryPauseNs = 1000000;

// Not in every C library's headers yet.
constexpr int kHandleForIdentityOnly = 0x200;  // AT_HANDLE_FID

int HandleWithFlags(int fd, int flags, KernelFileHandle* handle) {
    HandleRoom room;
    room.header().handle_bytes = KernelFileHandle::kMaxBytes;
    int mountId = 0;
    if (name_to_handle_at(fd, "", &room.header(), &mountId, AT_EMPTY_PATH | flags) != 0) return errno;
    if (room.header().handle_bytes > KernelFileHandle::kMaxBytes) return EOVERFLOW;
    handle->type = room.header().handle_type;
    handle->size = room.header().handle_bytes;
    std::memcpy(handle->bytes, room.header().f_handle, handle->size);
    return 0;
}

}  // namespace

int HandleOfDescriptor(int fd, KernelFileHandle* handle) {
    if (const int error = HandleWithFlags(fd, 0, handle); error != 0) return error;
    return FileSystemOf(fd, &handle->fileSystem);
}

int IdentifierOfDescriptor(int fd, KernelFileHandle* handle) {
    return HandleWithFlags(fd, kHandleForIdentityOnly, handle);
}

int FileSystemOf(int fd, std::uint64_t* fileSystem) {
    struct statfs st {};
    if (fstatfs(fd, &st) != 0) return errno;
    int halves[2];
    static_assert(sizeof halves == sizeof st.f_fsid);
    // The first int becomes the high half: 1 and 2 give 0x0000000100000002. The casts to unsigned
    // keep a negative half from spreading its sign bits over the other.
    std::memcpy(halves, &st.f_fsid, sizeof halves);
    *fileSystem = (std::uint64_t{static_cast<std::uint32_t>(halves[0])} << 32) | static_cast<std::uint32_t>(halves[1]);
    return 0;
}

int OpenByHandle(int mountFd, const KernelFileHandle& handle, int flags) {
    if (handle.size > KernelFileHandle::kMaxBytes) return -EINVAL;
    HandleRoom room;
    room.header().handle_bytes = handle.size;
    room.header().handle_type = handle.type;
    std::memcpy(room.header().f_handle, handle.bytes, handle.size);
    // ENOMEM is also what the kernel answers while another file is being
    // made with the handle's inode number (the number of a deleted file given
    // out again): that ends in moments, and the handle is then stale.
    for (int tries = 0;; ++tries) {
        const int fd = open_by_handle_at(mountFd, &room.header(), flags | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        if (errno != ENOMEM || tries == kMemoryRetries) return -errno;
        const timespec pause{0, kMemoryRetryPauseNs};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace attrclient::refdriver::posix
