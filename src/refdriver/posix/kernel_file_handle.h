// A file's kernel file handle (name_to_handle_at): it names the inode, with
// its generation, for as long as the file exists, whatever its names; once
// the file is gone, opening it by handle fails with ESTALE. The store keeps
// one per file it writes rows for, so that a reclaim pass can tell the rows
// of deleted files from those of files that were renamed or linked elsewhere.
#pragma once

#include <cstdint>

namespace attrclient::refdriver::posix {

struct KernelFileHandle {
    static constexpr std::uint32_t kMaxBytes = 128;  // MAX_HANDLE_SZ
    std::int32_t type = 0;
    std::uint32_t size = 0;
    unsigned char bytes[kMaxBytes] = {};
    // The file system's id (statfs f_fsid), so that a handle is tried only
    // on the file system it came from, not on another one given the device number.
    std::uint64_t fileSystem = 0;
};

// The handle of the file open as `fd`; 0 or an errno value (EOPNOTSUPP: the
// file system gives none).
int HandleOfDescriptor(int fd, KernelFileHandle* handle);

// A handle that names the file open as `fd` for comparison only, where the
// file system may give none to open by (AT_HANDLE_FID): on an overlay, the
// handle of the file's origin in a lower layer, kept through a copy-up, or
// of its upper file; with the inode's generation either way. 0 or an errno.
int IdentifierOfDescriptor(int fd, KernelFileHandle* handle);

// The file system id of the file open as `fd`; 0 or an errno value.
int FileSystemOf(int fd, std::uint64_t* fileSystem);

// Opens the file a handle names on the file system of `mountFd`, with
// `flags`; the descriptor, or -errno (ESTALE: the file is gone; EPERM:
// this process lacks CAP_DAC_READ_SEARCH).
int OpenByHandle(int mountFd, const KernelFileHandle& handle, int flags);

}  // namespace attrclient::refdriver::posix
