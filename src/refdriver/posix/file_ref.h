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
    // *takesAttributes, when asked: whether the file is regular or a folder.
    int Identify(FileIdentity* identity, bool* takesAttributes = nullptr) const;
    // The file's kernel file handle; 0 or an errno value.
    int Handle(KernelFileHandle* handle) const;
    // A handle that names the file, to compare only (IdentifierOfDescriptor).
    int Identifier(KernelFileHandle* handle) const;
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
    // Whether the caller may read (or change) the values of this file, as the
    // kernel decides it for the caller now, on this descriptor's file: for a
    // file that takes user attributes, the check of an attribute of it (a
    // probe of a name the store never writes, which the kernel checks before
    // it looks for the name, as for any other); for any other file, which the
    // kernel gives no user attributes at all, its mode (read or write
    // permission, as for a regular file of that mode). 0, or the errno of the
    // refusal or failure. One system call.
    int CheckAccess(bool change, bool takesAttributes) const;
    // Whether the file's identity lasts as long as the file: not for pipes,
    // sockets, anonymous inodes, pseudo-terminals and the kernel's own file
    // systems (procfs, sysfs, ...), whose inode numbers are handed out again
    // to unrelated files. 0 and *lasting, or an errno.
    int HasLastingIdentity(bool* lasting) const;
    // Whether the file is on an overlay, whose files take the birth time of
    // their upper copy when first changed (copy-up): 0 and *overlay, or an errno.
    int OnOverlay(bool* overlay) const;
    int Remove(const char* name) const;
    long List(char* buffer, std::size_t size) const;

private:
    FileRef() = default;
    // A guard for file systems that keep no birth time: the inode's generation.
    std::uint64_t Generation() const;
    // The file system's magic number (statfs f_type); 0 or an errno value.
    int FileSystemType(long* type) const;

    int fd_ = -1;
    int error_ = 0;  // why the handle cannot be used at all
    bool readable_ = true;
};

}  // namespace attrclient::refdriver::posix
