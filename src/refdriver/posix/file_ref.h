// How the Linux stores reach the file behind a caller's handle value: a
// descriptor of this process (the in-process device), or this process's copy
// of a peer's descriptor (the driver process). A FileRef borrows the
// descriptor; it lives no longer than the request.
#pragma once

#include "refdriver/posix/kernel_file_handle.h"
#include "refdriver/posix/peer_files.h"
#include "refdriver/stores.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace attrclient::refdriver::posix {

class FileRef {
public:
    // A descriptor of this process.
    static FileRef OwnDescriptor(std::uint32_t handle);
    // Descriptor `handle` of the peer. One opened O_PATH is refused (EACCES)
    // as a whole; reads need one the peer could read through (not O_WRONLY).
    static FileRef PeerDescriptor(PeerFiles& peer, std::uint32_t handle);

    // Device, inode and a guard against a reused inode; 0 or an errno value.
    int Identify(FileIdentity* identity) const;
    // The file's kernel file handle; 0 or an errno value.
    int Handle(KernelFileHandle* handle) const;
    // Whether the file is one that user attributes are for: regular or a folder.
    bool TakesUserAttributes() const;
    // The extended attribute calls; each returns what the system call does,
    // with -errno in place of -1. Get inline: a Query makes one per value.
    long Get(const char* name, void* buffer, std::size_t size) const {
        if (error_ != 0 || !readable_) return -(error_ != 0 ? error_ : EACCES);
        const long read = fgetxattr(fd_, name, buffer, size);
        return read < 0 ? -errno : read;
    }
    int Set(const char* name, const void* value, std::size_t size, int flags) const;
    int Remove(const char* name) const;
    long List(char* buffer, std::size_t size) const;

private:
    FileRef() = default;
    // A guard for file systems that keep no birth time: the inode's generation.
    std::uint64_t Generation() const;

    int fd_ = -1;
    int error_ = 0;  // why the handle cannot be used at all
    bool readable_ = true;
};

}  // namespace attrclient::refdriver::posix
