#include "refdriver/posix/mount_of_volume.h"

#include "refdriver/posix/kernel_file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace attrclient::refdriver::posix {
namespace {

bool HandlesTellGone(const char* type) {
    for (const char* known : {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "tmpfs"})
        if (std::strcmp(type, known) == 0) return true;
    return false;
}

// Undoes mountinfo's octal escapes (\040 for a space) in place.
void Unescape(char* text) {
    char* out = text;
    for (const char* in = text; *in != 0; ++in) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' && in[3] >= '0' &&
            in[3] <= '7') {
            *out++ = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
            in += 3;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
}

// The fields of one mountinfo line that matter here; false for a line of
// another form.
struct MountLine {
    unsigned major = 0, minor = 0;
    char* root = nullptr;
    char* point = nullptr;
    char* type = nullptr;
};

bool ParseLine(char* line, MountLine* mount) {
    // id parent major:minor root point options [optional...] - type source super
    char* fields[6] = {};
    char* save = nullptr;
    char* field = strtok_r(line, " \n", &save);
    int count = 0;
    for (; field != nullptr && count < 6; field = strtok_r(nullptr, " \n", &save)) fields[count++] = field;
    if (count < 6) return false;
    while (field != nullptr && std::strcmp(field, "-") != 0) field = strtok_r(nullptr, " \n", &save);
    if (field == nullptr) return false;
    mount->type = strtok_r(nullptr, " \n", &save);
    if (mount->type == nullptr || std::sscanf(fields[2], "%u:%u", &mount->major, &mount->minor) != 2) return false;
    mount->root = fields[3];
    mount->point = fields[4];
    Unescape(mount->root);
    Unescape(mount->point);
    return true;
}

// The mount point as a descriptor when it is the file system asked for.
int OpenIfOf(const char* point, std::uint64_t volume, std::uint64_t fileSystem) {
    // Not O_PATH: open_by_handle_at takes no such descriptor for the mount.
    const int fd = open(point, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct stat st {};
    std::uint64_t found = 0;
    if (fstat(fd, &st) == 0 && st.st_dev == volume && FileSystemOf(fd, &found) == 0 && found == fileSystem)
        return fd;
    close(fd);
    return -ENOENT;
}

int Scan(std::uint64_t volume, std::uint64_t fileSystem, bool rootOnly) {
    FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) return -errno;
    char line[8192];
    int found = -ENOENT;
    bool whole = true;
    while (found < 0 && std::fgets(line, sizeof line, table) != nullptr) {
        // A line longer than the room is passed over, with its rest.
        const bool complete = std::strchr(line, '\n') != nullptr || std::feof(table);
        const bool start = whole;
        whole = complete;
        if (!start || !complete) continue;
        MountLine mount;
        if (!ParseLine(line, &mount) || makedev(mount.major, mount.minor) != volume) continue;
        if (!HandlesTellGone(mount.type) || (rootOnly && std::strcmp(mount.root, "/") != 0)) continue;
        found = OpenIfOf(mount.point, volume, fileSystem);
    }
    std::fclose(table);
    return found;
}

}  // namespace

int OpenMountOf(std::uint64_t volume, std::uint64_t fileSystem) {
    const int root = Scan(volume, fileSystem, true);
    return root != -ENOENT ? root : Scan(volume, fileSystem, false);
}

}  // namespace attrclient::refdriver::posix
