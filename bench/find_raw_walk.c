/* The reference of find_bench: the least a program can do to answer
 * "pages > N and title begins with R" over a tree from the raw calls. It
 * walks the tree as attrctl find does (readdir, entries opened relative to
 * their folder, links not followed) and per file does open, one fgetxattr
 * per name and close, reading the attributes in which the reference driver
 * keeps the values of client name "attrctl": a type byte, then the value
 * as on the wire (3 and a little-endian u64; 1 and UTF-16LE text).
 *
 *   find_raw_walk DIR N     prints the path of every matching file
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char kPages[] = "user.attrclient.attrctl.pages";
static const char kTitle[] = "user.attrclient.attrctl.title";
static uint64_t threshold;

static int Matches(int fd) {
    unsigned char pages[16], title[256];
    const ssize_t pagesSize = fgetxattr(fd, kPages, pages, sizeof pages);
    const ssize_t titleSize = fgetxattr(fd, kTitle, title, sizeof title);
    if (pagesSize != 9 || pages[0] != 3) return 0;
    uint64_t number = 0;
    for (int i = 8; i >= 1; --i) number = number << 8 | pages[i];
    return number > threshold && titleSize >= 3 && title[0] == 1 && title[1] == 'R' && title[2] == 0;
}

static int Walk(int folder, const char* path) {
    DIR* stream = fdopendir(dup(folder));
    if (stream == NULL) return 1;
    int failed = 0;
    const struct dirent* entry;
    while ((entry = readdir(stream)) != NULL) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
        if (entry->d_type == DT_DIR) {
            const int inner = openat(folder, name, flags | O_DIRECTORY);
            if (inner < 0) {
                failed = 1;
                continue;
            }
            char* innerPath = malloc(strlen(path) + strlen(name) + 2);
            sprintf(innerPath, "%s/%s", path, name);
            failed |= Walk(inner, innerPath);
            free(innerPath);
            close(inner);
        } else if (entry->d_type == DT_REG) {
            const int fd = openat(folder, name, flags);
            if (fd < 0) {
                failed = 1;
                continue;
            }
            if (Matches(fd)) printf("%s/%s\n", path, name);
            close(fd);
        }
    }
    closedir(stream);
    return failed;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: find_raw_walk DIR N\n");
        return 2;
    }
    threshold = strtoull(argv[2], NULL, 10);
    const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return 1;
    const int failed = Walk(root, argv[1]);
    close(root);
    return failed;
}
