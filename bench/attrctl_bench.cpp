// attrctl on a tree of 1,000 files with 3 values each (1,011 paths), as a user
// runs it, against the system's attribute tools doing the same work:
//
//   dump -R  against  getfattr -R -d -m -       (every attribute of the tree)
//   restore  against  setfattr --restore        (the dump written back)
//
// each with a store whose database exists (a value too large for the file's
// attributes was written once, elsewhere) and with a fresh store folder, and
// the same two through attrdriverd against the builtin device. Each side is
// one process per run, its output thrown away; ratios are medians of paired
// runs. The tree lives under the system's temporary folder (ext4 here: about
// 4 KB of attributes per file, so the large value goes to the database).
#include "bench_ratios.h"
#include "paired_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using attrclient::bench::PairedRatio;

constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 100;

// "NAME" + "VALUE", appended piece by piece: "literal" + std::string trips a
// false -Wrestrict of GCC 12.
std::string Joined(const char* head, const std::string& tail) {
    std::string joined = head;
    joined += tail;
    return joined;
}

struct Command {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // NAME=VALUE, over the process's own (ATTRCLIENT_* left out)
};

// Runs the command in `folder` with its output thrown away; false when it
// could not be started or failed.
bool Run(const Command& command, const fs::path& folder) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "ATTRCLIENT_STORE=", 17) != 0 && std::strncmp(*entry, "ATTRCLIENT_DEVICE=", 18) != 0)
            environment.emplace_back(*entry);
    environment.insert(environment.end(), command.environment.begin(), command.environment.end());
    std::vector<char*> argv, envp;
    for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The working folder: the dumps name the tree by relative paths.
    const std::string cwd = folder.string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the command once as a check, so that a side that fails is not timed.
void MustRun(const Command& command, const fs::path& folder) {
    if (Run(command, folder)) return;
    std::string line;
    for (const std::string& argument : command.arguments) line += argument + " ";
    std::fprintf(stderr, "attrctl_bench: failed: %s\n", line.c_str());
    std::exit(1);
}

attrclient::bench::Work Repeat(Command command, fs::path folder) {
    return [command = std::move(command), folder = std::move(folder)](std::uint64_t iterations) {
        for (std::uint64_t i = 0; i < iterations; ++i) Run(command, folder);
    };
}

bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string folders = path;
    for (std::size_t at = 0; at <= folders.size();) {
        std::size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        if (access((folders.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// attrdriverd on a socket in `folder`, stopped when this goes.
class Daemon {
public:
    Daemon(const fs::path& folder, const std::string& store) : socket_((folder / "driverd.sock").string()) {
        const std::string storeSetting = Joined("ATTRCLIENT_STORE=", store);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp(*entry, "ATTRCLIENT_", 11) != 0) environment.emplace_back(*entry);
        environment.push_back(storeSetting);
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        const char* argv[] = {ATTR_BENCH_DRIVERD, "--socket", socket_.c_str(), "--log-level", "error", nullptr};
        if (posix_spawn(&pid_, ATTR_BENCH_DRIVERD, nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) {
            pid_ = 0;
            return;
        }
        for (int i = 0; i < 200 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Daemon() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    bool running() const { return pid_ != 0 && fs::exists(socket_); }
    std::string device() const { return Joined("ATTRCLIENT_DEVICE=unix:", socket_); }

private:
    std::string socket_;
    pid_t pid_ = 0;
};

// The tree: tree/dN/fM, each file with a text, a u64 and 16 bytes.
void MakeTree(const fs::path& work, const std::string& store) {
    for (int d = 0; d < kFolders; ++d) {
        const fs::path folder = work / "tree" / Joined("d", std::to_string(d));
        fs::create_directories(folder);
        Command set{{ATTR_BENCH_ATTRCTL, "set", "-v", "title=a report of some length", "-v", "pages=u64:1234",
                     "-v", "sum=hex:00112233445566778899aabbccddeeff"},
                    {Joined("ATTRCLIENT_STORE=", store)}};
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const fs::path file = folder / Joined("f", std::to_string(f));
            std::ofstream(file) << "content " << f << "\n";
            set.arguments.push_back(fs::relative(file, work).string());
        }
        MustRun(set, work);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (fs::temp_directory_path() / "attrctl-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("attrctl_bench: mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    const std::string withDatabase = (work / "store").string();
    const std::string fresh = (work / "fresh-store").string();
    fs::create_directories(fresh);
    MakeTree(work, withDatabase);
    // A value too large for the file's attributes: the store's database now exists.
    {
        std::ofstream(work / "large") << "x";
        std::string large = "big=hex:";
        for (int i = 0; i < 6000; ++i) large += "ab";
        MustRun(Command{{ATTR_BENCH_ATTRCTL, "set", "large", large}, {Joined("ATTRCLIENT_STORE=", withDatabase)}}, work);
    }
    const bool databasePresent = fs::exists(fs::path(withDatabase) / "attrclient.db");
    std::fprintf(stderr, "attrctl_bench: %d files with 3 values each in %s; the store's database %s\n",
                 kFolders * kFilesPerFolder, work.c_str(), databasePresent ? "exists" : "was not made");

    const std::string dumpFile = (work / "tree.dump").string();
    const std::string attrFile = (work / "tree.getfattr").string();
    {
        const std::string shell = std::string(ATTR_BENCH_ATTRCTL) + " dump -R tree > " + dumpFile +
                                  " && getfattr -R -d -m - tree > " + attrFile + " 2>/dev/null";
        MustRun(Command{{"sh", "-c", shell}, {Joined("ATTRCLIENT_STORE=", withDatabase)}}, work);
    }

    const auto attrctl = [&](std::vector<std::string> arguments, std::vector<std::string> environment) {
        arguments.insert(arguments.begin(), ATTR_BENCH_ATTRCTL);
        Command command{std::move(arguments), std::move(environment)};
        MustRun(command, work);
        return Repeat(std::move(command), work);
    };
    const std::vector<std::string> dump = {"dump", "-R", "tree"};
    const std::vector<std::string> restore = {"restore", dumpFile};
    const std::vector<std::string> storeSet = {Joined("ATTRCLIENT_STORE=", withDatabase)};
    const std::vector<std::string> freshSet = {Joined("ATTRCLIENT_STORE=", fresh)};

    std::vector<PairedRatio> ratios;
    if (OnPath("getfattr") && OnPath("setfattr")) {
        const Command getfattr{{"getfattr", "-R", "-d", "-m", "-", "tree"}, {}};
        const Command setfattr{{"setfattr", Joined("--restore=", attrFile)}, {}};
        MustRun(getfattr, work);
        MustRun(setfattr, work);
        ratios.push_back({"attrctl dump -R / getfattr -R -d -m - (database)", attrctl(dump, storeSet),
                          Repeat(getfattr, work)});
        ratios.push_back({"attrctl dump -R / getfattr -R -d -m - (fresh store)", attrctl(dump, freshSet),
                          Repeat(getfattr, work)});
        ratios.push_back({"attrctl restore / setfattr --restore (database)", attrctl(restore, storeSet),
                          Repeat(setfattr, work)});
    } else {
        std::fprintf(stderr, "attrctl_bench: getfattr and setfattr are not on the path: those ratios are left out\n");
    }

    int status = 0;
    {
    Daemon daemon(work, withDatabase);
    if (daemon.running()) {
        std::vector<std::string> viaDaemon = storeSet;
        viaDaemon.push_back(daemon.device());
        ratios.push_back({"attrctl dump -R via attrdriverd / builtin (database)", attrctl(dump, viaDaemon),
                          attrctl(dump, storeSet)});
        ratios.push_back({"attrctl restore via attrdriverd / builtin (database)", attrctl(restore, viaDaemon),
                          attrctl(restore, storeSet)});
    } else {
        std::fprintf(stderr, "attrctl_bench: attrdriverd did not start: its ratios are left out\n");
    }

    status = attrclient::bench::RunBenchmarksThenRatios(argc, argv, ratios);
    }
    std::fprintf(stderr, "attrctl_bench: the fresh store folder %s database after the runs\n",
                 fs::exists(fs::path(fresh) / "attrclient.db") ? "has" : "has no");
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
