// The walk of `attrctl find`: every operand, and beneath each folder among
// them every file and folder, depth first, a folder's entries in the order
// the system lists them (as find(1) does), each subfolder's content right
// after it. Symbolic links beneath a folder are not followed and are passed
// over, and so are devices, FIFOs and sockets, which hold no user
// attributes; an operand is taken as named. Nothing is kept of what was
// walked: memory grows with the depth of the tree, not with its files.
//
// POSIX only: entries are opened relative to their open folder, so that no
// path is looked up twice.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace attrctl {

// A folder opened by the walk, open as long as an entry of it is alive, so
// that the entry can be opened after the walk has moved on.
class OpenFolder {
public:
    OpenFolder(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int descriptor() const { return descriptor_; }
    const std::string& path() const { return path_; }

private:
    int descriptor_;
    std::string path_;
};

struct WalkEntry {
    // The folder the entry is in; null for an operand that is no folder.
    std::shared_ptr<const OpenFolder> folder;
    // Its name in the folder; the operand's path without a folder; empty
    // for the folder itself.
    std::string name;

    std::string Path() const;
    // A descriptor to read the entry's attributes through, or -1 with errno
    // set. The folder itself answers with the folder's own descriptor, which
    // must not be closed: `owned` says whether the caller closes it.
    int Open(bool* owned) const;
};

struct WalkCallbacks {
    std::function<void(WalkEntry&&)> entry;
    // A folder that could not be read, or read to its end.
    std::function<void(const std::string& path, const std::string& reason)> failure;
};

void WalkTree(const std::string& operand, const WalkCallbacks& callbacks);

}  // namespace attrctl
