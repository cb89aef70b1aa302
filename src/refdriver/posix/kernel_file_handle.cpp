#include "refdriver/posix/kernel_file_handle.h"

#include <fcntl.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>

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

}  // namespace

int HandleOfDescriptor(int fd, KernelFileHandle* handle) {
    HandleRoom room;
    room.header().handle_bytes = KernelFileHandle::kMaxBytes;
    int mountId = 0;
    if (name_to_handle_at(fd, "", &room.header(), &mountId, AT_EMPTY_PATH) != 0) return errno;
    if (room.header().handle_bytes > KernelFileHandle::kMaxBytes) return EOVERFLOW;
    handle->type = room.header().handle_type;
    handle->size = room.header().handle_bytes;
    std::memcpy(handle->bytes, room.header().f_handle, handle->size);
    return FileSystemOf(fd, &handle->fileSystem);
}

int FileSystemOf(int fd, std::uint64_t* fileSystem) {
    struct statfs st {};
    if (fstatfs(fd, &st) != 0) return errno;
    int halves[2];
    static_assert(sizeof halves == sizeof st.f_fsid);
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
    // The kernel answers ENOMEM for a while for a file whose inode is being
    // freed (just deleted, last descriptor closed), then ESTALE: asked again
    // after a short pause, such a file reads as gone instead of unknown.
    constexpr int kTriesWhileFreed = 200;
    int fd = -1;
    for (int tries = 0;; ++tries) {
        fd = open_by_handle_at(mountFd, &room.header(), flags | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        if (errno != ENOMEM || tries == kTriesWhileFreed) return -errno;
        const timespec pause{0, 100'000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace attrclient::refdriver::posix
