#include "refdriver/posix/store_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace attrclient::refdriver::posix {
namespace {

const char* Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != 0 ? value : nullptr;
}

const char* HomeFolder() {
    if (const char* home = Setting("HOME")) return home;
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] != 0 ? entry->pw_dir : nullptr;
}

// snprintf answers with the length it wanted, without the terminator, so a result equal to the
// capacity has already been cut.
bool Fits(int written, std::size_t capacity) { return written > 0 && static_cast<std::size_t>(written) < capacity; }

}  // namespace

bool DatabasePath(char* path, std::size_t capacity, bool* named) {
    const char* store = Setting("ATTRCLIENT_STORE");
    if (named != nullptr) *named = store != nullptr;
    if (store != nullptr) return Fits(std::snprintf(path, capacity, "%s/%s", store, kDatabaseFileName), capacity);
    // A relative XDG_DATA_HOME is to be ignored, as the base directory rules say.
    const char* data = Setting("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return Fits(std::snprintf(path, capacity, "%s/attrclient/%s", data, kDatabaseFileName), capacity);
    const char* home = HomeFolder();
    if (home == nullptr) return false;
    return Fits(std::snprintf(path, capacity, "%s/.local/share/attrclient/%s", home, kDatabaseFileName), capacity);
}

int MakeFolderOf(const char* path, bool parents) {
    char folder[4096];
    const std::size_t length = std::strlen(path);
    if (length >= sizeof folder) return ENAMETOOLONG;
    std::memcpy(folder, path, length + 1);
    char* last = std::strrchr(folder, '/');
    if (last == nullptr || last == folder) return 0;
    *last = 0;
    // Each folder from the top down (or only the last); one that is there already is fine.
    char* from = folder + 1;
    if (!parents) {
        char* above = std::strrchr(folder, '/');
        if (above != nullptr) from = above + 1;
    }
    for (char* p = from;; ++p) {
        if (*p != '/' && *p != 0) continue;
        const char saved = *p;
        *p = 0;
        if (mkdir(folder, 0700) == 0) {
            // Exactly owner-only, whatever the umask took away.
            if (chmod(folder, 0700) != 0) return errno;
        } else if (errno != EEXIST) {
            return errno;
        }
        *p = saved;
        if (saved == 0) break;
    }
    struct stat st {};
    if (stat(folder, &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace attrclient::refdriver::posix
