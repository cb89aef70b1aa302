// Finding a mount of a file system, for opening files on it by handle.
#pragma once

#include <cstdint>

namespace attrclient::refdriver::posix {

// A descriptor (of its folder, read-only) of a mount of the file system whose device number is
// `volume` and whose statfs id is `fileSystem`, found through
// /proc/self/mountinfo; a mount of the file system's root is preferred. Only
// file systems whose handles say for sure that a file is gone are taken
// (ext2/3/4, xfs, btrfs, f2fs, tmpfs): on others (overlays, network file
// systems) a stale handle can mean something else. The descriptor, or
// -ENOENT when no such mount is found, or another -errno.
int OpenMountOf(std::uint64_t volume, std::uint64_t fileSystem);

}  // namespace attrclient::refdriver::posix
