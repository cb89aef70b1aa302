// attrctl find over a tree of 100,000 files on tmpfs, each with two values
// (pages, a u64, and title, a text), asked `pages > 40 and title ~ "R*"`,
// which reads both. Paired against:
//   - find_raw_walk (find_raw_walk.c), the same walk doing open, one
//     fgetxattr per name and close per file: with one worker and with -j 8;
//   - find(1) running getfattr -n for each name, as many files to a
//     getfattr as fit ({} +), and awk filtering its output by the same
//     condition, the shell's way to ask it; and the same with a getfattr
//     per file ({} \;), over the 1,000 files since it takes a millisecond each;
// and the resident memory of attrctl find at 100,000 files divided by that
// at 1,000 (the medians of 5 runs each; with -j 8, of the largest of its
// processes). Before the ratios, every program's
// answer is compared with the others': a ratio of wrong answers means nothing.
//
// The tree is made with the attributes written directly, in the layout of
// the reference driver (docs/reference-driver.md), and removed at the end.
#include "paired_runs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace attrclient::bench {
namespace {

constexpr const char* kWhere = "pages > 40 and title ~ \"R*\"";
constexpr const char* kThreshold = "40";
constexpr int kFilesPerFolder = 1000;

// pages = i % 100; title "Report i" for every third file, else "Memo i".
void WriteValues(int fd, int i) {
    unsigned char pages[9] = {3};
    std::uint64_t number = static_cast<std::uint64_t>(i % 100);
    for (int b = 1; b <= 8; ++b, number >>= 8) pages[b] = static_cast<unsigned char>(number & 0xFF);
    const std::string text = (i % 3 == 0 ? "Report " : "Memo ") + std::to_string(i);
    std::vector<unsigned char> title{1};
    for (const char c : text) {
        title.push_back(static_cast<unsigned char>(c));
        title.push_back(0);
    }
    if (fsetxattr(fd, "user.attrclient.attrctl.pages", pages, sizeof pages, 0) != 0 ||
        fsetxattr(fd, "user.attrclient.attrctl.title", title.data(), title.size(), 0) != 0) {
        std::perror("find_bench: fsetxattr");
        std::exit(1);
    }
}

void MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) {
        std::perror(("find_bench: mkdir " + path).c_str());
        std::exit(1);
    }
}

// `files` files in folders of kFilesPerFolder, ten folders to a parent.
void MakeTree(const std::string& root, int files) {
    MakeFolder(root);
    for (int made = 0, folder = 0; made < files; ++folder) {
        const std::string parent = root + "/p" + std::to_string(folder / 10);
        if (folder % 10 == 0) MakeFolder(parent);
        const std::string leaf = parent + "/f" + std::to_string(folder % 10);
        MakeFolder(leaf);
        for (int i = 0; i < kFilesPerFolder && made < files; ++i, ++made) {
            const std::string path = leaf + "/file" + std::to_string(i) + ".txt";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                std::perror(("find_bench: " + path).c_str());
                std::exit(1);
            }
            WriteValues(fd, made);
            close(fd);
        }
    }
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
void RemoveTree(const std::string& root) { nftw(root.c_str(), RemoveOne, 32, FTW_DEPTH | FTW_PHYS); }

struct Outcome {
    int status = -1;
};

// Runs the program with its standard output into `output` (a path).
Outcome Run(const std::vector<std::string>& arguments, const char* output = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome outcome;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "find_bench: cannot run %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

void MustSucceed(const std::vector<std::string>& arguments) {
    const Outcome outcome = Run(arguments);
    if (outcome.status != 0) {
        std::fprintf(stderr, "find_bench: %s exited with %d\n", arguments[0].c_str(), outcome.status);
        std::exit(1);
    }
}

std::vector<std::string> SortedLines(const std::string& path) {
    std::vector<std::string> lines;
    if (std::FILE* stream = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, stream)) lines.emplace_back(buffer);
        std::fclose(stream);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// find(1) running getfattr -n for each of the two names, `{} +` (as many
// files to a getfattr as fit) or `{} \;` (one getfattr per file), and awk
// keeping the files whose u64 (03 and eight bytes little-endian) is above
// the threshold and whose title begins with "R" (01 5200).
std::string ReadFirstLine(const std::string& path) {
    std::string line;
    if (std::FILE* stream = std::fopen(path.c_str(), "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, stream)) line = buffer;
        std::fclose(stream);
    }
    return line;
}

std::string ShellReference(const std::string& root, bool processPerFile) {
    const std::string each = processPerFile ? " {} \\;" : " {} +";
    const auto pass = [&](const char* name) {
        return "find '" + root + "' -type f -exec getfattr --absolute-names -e hex -n user.attrclient.attrctl." +
               name + each + " 2>/dev/null";
    };
    return "{ " + pass("pages") + "; echo '# titles'; " + pass("title") +
           "; } | awk '"
           "function hex(s,  i, v) { v = 0; for (i = 1; i <= length(s); i++) "
           "v = v * 16 + index(\"0123456789abcdef\", substr(s, i, 1)) - 1; return v }"
           "/^# titles$/ { titles = 1; next }"
           "/^# file: / { f = substr($0, 9); next }"
           "!titles && /^user\\.attrclient\\.attrctl\\.pages=0x03/ { h = substr($0, index($0, \"=0x03\") + 5); p = 0;"
           " for (i = 15; i >= 1; i -= 2) p = p * 256 + hex(substr(h, i, 2)); if (p > " + std::string(kThreshold) +
           ") over[f] = 1 }"
           "titles && /^user\\.attrclient\\.attrctl\\.title=0x015200/ && (f in over) { print f }'";
}

// Through peak_rss (peak_rss.c): a child of this program would be charged
// this program's memory too.
long MedianResidentKb(const std::vector<std::string>& arguments, const std::string& report) {
    std::vector<std::string> measured = {ATTR_BENCH_PEAK_RSS, report};
    measured.insert(measured.end(), arguments.begin(), arguments.end());
    std::vector<long> sizes;
    for (int i = 0; i < 5; ++i) {
        MustSucceed(measured);
        sizes.push_back(std::atol(ReadFirstLine(report).c_str()));
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes[2];
}

int Main(int argc, char** argv) {
    char pattern[] = "/dev/shm/attrctl-find-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("find_bench: mkdtemp");
        return 1;
    }
    const std::string base = pattern;
    const std::string store = base + "/store";
    MakeFolder(store);
    setenv("ATTRCLIENT_STORE", store.c_str(), 1);
    unsetenv("ATTRCLIENT_DEVICE");
    const std::string large = base + "/large";
    const std::string small = base + "/small";
    std::fprintf(stderr, "find_bench: making 100,000 and 1,000 files under %s\n", base.c_str());
    MakeTree(large, 100000);
    MakeTree(small, 1000);

    const std::string attrctl = ATTR_BENCH_ATTRCTL;
    const std::string raw = ATTR_BENCH_RAW_WALK;
    const auto findArgs = [&](const std::string& root, const char* jobs) {
        return std::vector<std::string>{attrctl, "find", "-j", jobs, root, "--where", kWhere};
    };
    const std::vector<std::string> single = findArgs(large, "1");
    const std::vector<std::string> eight = findArgs(large, "8");
    const std::vector<std::string> rawWalk = {raw, large, kThreshold};
    const std::vector<std::string> shell = {"sh", "-c", ShellReference(large, false)};
    const std::vector<std::string> smallFind = findArgs(small, "1");
    const std::vector<std::string> shellPerFile = {"sh", "-c", ShellReference(small, true)};

    // The same answer from each, the order aside.
    const std::vector<std::pair<const char*, const std::vector<std::string>*>> answers = {
        {"attrctl find -j 1", &single}, {"attrctl find -j 8", &eight}, {"find_raw_walk", &rawWalk},
        {"find -exec getfattr {} + | awk", &shell}};
    std::vector<std::string> expected;
    int status = 0;
    for (const auto& [name, arguments] : answers) {
        const std::string output = base + "/answer.txt";
        if (Run(*arguments, output.c_str()).status != 0) {
            std::fprintf(stderr, "find_bench: %s failed\n", name);
            status = 1;
        }
        const std::vector<std::string> lines = SortedLines(output);
        if (expected.empty()) expected = lines;
        if (lines != expected || lines.empty()) {
            std::fprintf(stderr, "find_bench: %s printed %zu paths, attrctl find -j 1 %zu\n", name, lines.size(),
                         expected.size());
            status = 1;
        }
    }
    {
        const std::string mine = base + "/small-find.txt";
        const std::string theirs = base + "/small-shell.txt";
        if (Run(smallFind, mine.c_str()).status != 0 || Run(shellPerFile, theirs.c_str()).status != 0 ||
            SortedLines(mine) != SortedLines(theirs) || SortedLines(mine).empty()) {
            std::fprintf(stderr, "find_bench: find -exec getfattr {} \\; over 1,000 files answers otherwise\n");
            status = 1;
        }
    }
    if (status == 0) {
        std::fprintf(stderr, "find_bench: %zu of 100,000 files match, the same for every program\n", expected.size());
        // Each side runs the whole search once per iteration, so that a pair
        // is one run of each.
        const auto once = [](std::vector<std::string> arguments) {
            return [arguments](std::uint64_t iterations) {
                for (std::uint64_t i = 0; i < iterations; ++i) MustSucceed(arguments);
            };
        };
        const std::vector<PairedRatio> ratios = {
            {"find_100k_files_j1_vs_raw_calls", once(single), once(rawWalk)},
            {"find_100k_files_j8_vs_raw_calls_single_thread", once(eight), once(rawWalk)},
            {"find_100k_files_j1_vs_find_exec_getfattr", once(single), once(shell)},
            {"find_100k_files_j8_vs_find_exec_getfattr", once(eight), once(shell)},
            // A process per file costs about a millisecond: measured over the
            // 1,000 files, per file on both sides.
            {"find_1k_files_j1_vs_find_exec_getfattr_per_file", once(smallFind), once(shellPerFile)},
        };
        status = RunBenchmarksThenRatios(argc, argv, ratios);

        bool memory = true;
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], "--ratio_filter=", 15) == 0 && std::strstr(argv[i], "resident") == nullptr)
                memory = false;
        if (memory)
            for (const char* jobs : {"1", "8"}) {
                const std::string report = base + "/peak.txt";
                const long large = MedianResidentKb(findArgs(base + "/large", jobs), report);
                const long small = MedianResidentKb(findArgs(base + "/small", jobs), report);
                std::printf("ratio find_resident_memory_100k_vs_1k_files_j%s %.3f\n", jobs,
                            static_cast<double>(large) / static_cast<double>(small));
                std::fprintf(stderr,
                             "  resident memory -j %s: %ld KB at 100,000 files, %ld KB at 1,000 (medians of 5)\n",
                             jobs, large, small);
            }
    }
    RemoveTree(base);
    return status;
}

}  // namespace
}  // namespace attrclient::bench

int main(int argc, char** argv) { return attrclient::bench::Main(argc, argv); }
