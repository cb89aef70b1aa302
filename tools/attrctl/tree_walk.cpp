#include "tree_walk.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace attrctl {
namespace {

// As TargetFile opens: read-only serves attributes, O_NONBLOCK keeps a FIFO
// named as an operand from hanging us.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::string Joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// The kind of an entry from readdir, asked of the system where readdir does not say.
unsigned char KindOf(int folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type;
    struct stat status;
    if (fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(status.st_mode)) return DT_DIR;
    if (S_ISREG(status.st_mode)) return DT_REG;
    return DT_UNKNOWN;
}

class DirectoryStream {
public:
    explicit DirectoryStream(int descriptor) {
        const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return;
        stream_ = fdopendir(copy);
        if (stream_ == nullptr) close(copy);
    }
    ~DirectoryStream() {
        if (stream_ != nullptr) closedir(stream_);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    DIR* get() const { return stream_; }

private:
    DIR* stream_ = nullptr;
};

void WalkFolder(const std::shared_ptr<const OpenFolder>& folder, const WalkCallbacks& callbacks) {
    callbacks.entry(WalkEntry{folder, std::string()});
    DirectoryStream stream(folder->descriptor());
    if (stream.get() == nullptr) {
        callbacks.failure(folder->path(), std::strerror(errno));
        return;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) callbacks.failure(folder->path(), std::strerror(errno));
            return;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const unsigned char kind = KindOf(folder->descriptor(), *entry);
        if (kind == DT_REG) {
            callbacks.entry(WalkEntry{folder, std::string(name)});
        } else if (kind == DT_DIR) {
            const int descriptor = openat(folder->descriptor(), entry->d_name, kOpenFlags | O_DIRECTORY | O_NOFOLLOW);
            const std::string path = Joined(folder->path(), name);
            if (descriptor < 0) {
                callbacks.failure(path, std::strerror(errno));
                continue;
            }
            WalkFolder(std::make_shared<const OpenFolder>(descriptor, path), callbacks);
        }
    }
}

}  // namespace

OpenFolder::~OpenFolder() { close(descriptor_); }

std::string WalkEntry::Path() const {
    if (!folder) return name;
    if (name.empty()) return folder->path();
    return Joined(folder->path(), name);
}

int WalkEntry::Open(bool* owned) const {
    *owned = true;
    if (!folder) return open(name.c_str(), kOpenFlags);
    if (name.empty()) {
        *owned = false;
        return folder->descriptor();
    }
    // O_NOFOLLOW: an entry that became a link since it was listed is not followed.
    return openat(folder->descriptor(), name.c_str(), kOpenFlags | O_NOFOLLOW);
}

void WalkTree(const std::string& operand, const WalkCallbacks& callbacks) {
    struct stat status;
    // A link named as an operand is read as the file it names, but a folder
    // is walked only when named itself, as -R does.
    if (lstat(operand.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        callbacks.entry(WalkEntry{nullptr, operand});
        return;
    }
    const int descriptor = open(operand.c_str(), kOpenFlags | O_DIRECTORY);
    if (descriptor < 0) {
        callbacks.failure(operand, std::strerror(errno));
        return;
    }
    WalkFolder(std::make_shared<const OpenFolder>(descriptor, operand), callbacks);
}

}  // namespace attrctl
