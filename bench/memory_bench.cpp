// What the library keeps in memory once its work is done, against the same
// program whose allocator hands out plain malloc blocks (memory_bench_malloc,
// built as the sanitizer build builds the allocator). Each measurement is a
// fresh process: T threads (1, 8, 32), a client each, run Queries of 256
// values of 60 KB on one file of tmpfs, reading every value out with
// GetBinary, and release everything. Then:
//
//   retained      resident memory with every object released and the
//                 threads still alive, above what the process had before
//                 they started, as is (what the C library keeps counts on
//                 both sides alike);
//   idle client   what one client that did the same work holds while idle,
//                 after its thread ended: what resident memory grows by
//                 when the idle clients are made, measured after malloc_trim
//                 on both sides (so that memory the C library holds free
//                 counts less), over the number of clients.
//
// Lines: "ratio retained/T <library / malloc>", "ratio
// retained_excess_per_thread_vs_2MB/T" ((library - malloc) / T / 2 MB: at
// most 1 is the goal) and "ratio idle_client_vs_1MB/T" (what an idle client
// holds / 1 MB, the goal likewise), each the median of paired runs.
//
//   memory_bench [--ratio_filter=TEXT] [--repetitions=N]
//   memory_bench --measure=T --module=PATH   one measurement, as numbers
#include <attrclient/attrclient.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using attrclient::ref;
using Text16 = std::basic_string<attr_char16>;

constexpr std::uint32_t kValues = 256;
constexpr std::uint32_t kValueBytes = 60 * 1024;
constexpr int kQueriesPerThread = 4;
constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] void Die(const char* what, long r = 0) {
    std::fprintf(stderr, "memory_bench: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(r));
    std::exit(1);
}

std::size_t ResidentBytes() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) Die("reading /proc/self/statm");
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    if (read != 2) Die("reading /proc/self/statm");
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// "v0", "v1", ...
Text16 NameOf(std::uint32_t i) {
    const std::string digits = std::to_string(i);
    Text16 name(1, u'v');
    name.append(digits.begin(), digits.end());
    return name;
}

// The file and the names every thread queries.
struct Data {
    std::string path;
    std::vector<Text16> names;
    std::vector<const attr_char16*> pointers;
};

ref<IAttrClient> NewClient() {
    ref<IAttrClient> client;
    if (const ResultCode r = attrclient::create_client(client); r < 0) Die("create_client", r);
    return client;
}

ref<IAttrFile> Open(IAttrClient* client, int fd) {
    ref<IAttrFile> file;
    if (const ResultCode r = client->OpenFile(ATTR_TEXT("memory"), reinterpret_cast<AttrHandle>(std::intptr_t{fd}),
                                              file.put());
        r < 0)
        Die("OpenFile", r);
    return file;
}

void Write(const Data& data) {
    const int fd = open(data.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) Die("open");
    {
        ref<IAttrClient> client = NewClient();
        ref<IAttrFile> file = Open(client.get(), fd);
        ref<IAttrValueSet> values;
        if (const ResultCode r = file->Query(0, nullptr, 0, values.put()); r < 0) Die("Query", r);
        const std::vector<unsigned char> bytes(kValueBytes, 0x5A);
        for (const attr_char16* name : data.pointers)
            if (const ResultCode r = values->SetBinary(name, bytes.data(), kValueBytes); r < 0) Die("SetBinary", r);
        if (const ResultCode r = file->Update(values.get(), 0); r < 0) Die("Update", r);
    }
    // The values must be in the file's own attributes, as on tmpfs.
    if (fgetxattr(fd, "user.attrclient.memory.v0", nullptr, 0) != static_cast<ssize_t>(kValueBytes + 1))
        Die("fgetxattr (is the folder on tmpfs?)");
    close(fd);
}

// A client's work: Queries of every value, each read out with GetBinary.
void Work(IAttrFile* file, const Data& data) {
    std::vector<unsigned char> out(kValueBytes);
    for (int q = 0; q < kQueriesPerThread; ++q) {
        ref<IAttrValueSet> values;
        if (const ResultCode r = file->Query(kValues, data.pointers.data(), 0, values.put()); r < 0)
            Die("Query", r);
        for (const attr_char16* name : data.pointers) {
            std::uint32_t size = kValueBytes;
            if (const ResultCode r = values->GetBinary(name, out.data(), &size); r < 0 || size != kValueBytes)
                Die("GetBinary", r);
        }
    }
}

// A client, its file and its own descriptor, released together.
struct Session {
    int fd = -1;
    ref<IAttrClient> client;
    ref<IAttrFile> file;
    void Release() {
        file.reset();
        client.reset();
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

Session Start(const Data& data) {
    Session s;
    s.fd = open(data.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (s.fd < 0) Die("open");
    s.client = NewClient();
    s.file = Open(s.client.get(), s.fd);
    return s;
}

// Prints "retained BYTES" and "idle_client BYTES" for T threads.
int Measure(int threads, const char* module) {
    char pattern[] = "/dev/shm/attrclient-memory-XXXXXX";
    if (mkdtemp(pattern) == nullptr) Die("mkdtemp");
    const std::string dir = pattern;
    setenv("ATTRCLIENT_STORE", (dir + "/store").c_str(), 1);
    setenv("ATTRCLIENT_DEVICE", "builtin", 1);
    setenv("ATTRCLIENT_DRIVER_MODULE", module, 1);
    Data data;
    data.path = dir + "/data";
    for (std::uint32_t i = 0; i < kValues; ++i) data.names.push_back(NameOf(i));
    for (const Text16& name : data.names) data.pointers.push_back(name.c_str());
    Write(data);

    // Retained: everything released, the threads alive.
    const std::size_t before = ResidentBytes();
    std::barrier released(threads + 1), measured(threads + 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            Session s = Start(data);
            Work(s.file.get(), data);
            s.Release();
            released.arrive_and_wait();
            measured.arrive_and_wait();
        });
    released.arrive_and_wait();
    const std::size_t retained = ResidentBytes();
    malloc_trim(0);
    const std::size_t inUse = ResidentBytes();
    measured.arrive_and_wait();
    for (std::thread& w : workers) w.join();
    workers.clear();

    // Idle clients: each did the same work on a thread that has ended. What
    // they add counts, caches that grew meanwhile included.
    malloc_trim(0);
    const std::size_t withoutIdle = ResidentBytes();
    std::vector<Session> idle(static_cast<std::size_t>(threads));
    for (Session& s : idle)
        workers.emplace_back([&s, &data] {
            s = Start(data);
            Work(s.file.get(), data);
        });
    for (std::thread& w : workers) w.join();
    workers.clear();
    malloc_trim(0);
    const std::size_t withIdle = ResidentBytes();
    for (Session& s : idle) s.Release();

    std::printf("retained %zd\n", static_cast<ssize_t>(retained) - static_cast<ssize_t>(before));
    std::printf("in_use %zd\n", static_cast<ssize_t>(inUse) - static_cast<ssize_t>(before));
    std::printf("idle_client %zd\n", (static_cast<ssize_t>(withIdle) - static_cast<ssize_t>(withoutIdle)) / threads);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}

struct Numbers {
    double retained = 0;
    double inUse = 0;  // retained, after malloc_trim
    double idleClient = 0;
};

Numbers RunChild(const char* program, const char* module, int threads) {
    const std::string measure = "--measure=" + std::to_string(threads), moduleOption = std::string("--module=") + module;
    int fds[2];
    if (pipe(fds) != 0) Die("pipe");
    const pid_t pid = fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        char* const args[] = {const_cast<char*>(program), const_cast<char*>(measure.c_str()),
                              const_cast<char*>(moduleOption.c_str()), nullptr};
        execv(program, args);
        _exit(127);
    }
    close(fds[1]);
    FILE* child = fdopen(fds[0], "r");
    if (child == nullptr) Die("fdopen");
    Numbers n;
    char key[32];
    long long value = 0;
    int found = 0;
    while (std::fscanf(child, "%31s %lld", key, &value) == 2) {
        if (std::strcmp(key, "retained") == 0) n.retained = static_cast<double>(value), ++found;
        if (std::strcmp(key, "in_use") == 0) n.inUse = static_cast<double>(value), ++found;
        if (std::strcmp(key, "idle_client") == 0) n.idleClient = static_cast<double>(value), ++found;
    }
    std::fclose(child);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || found != 3)
        Die(program);
    return n;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

const char* ValueOf(const char* arg, const char* option) {
    const std::size_t n = std::strlen(option);
    return std::strncmp(arg, option, n) == 0 ? arg + n : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int measure = 0, repetitions = 5;
    const char* module = nullptr;
    std::string filter;
    bool benchmarksOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (const char* v = ValueOf(argv[i], "--measure=")) measure = std::atoi(v);
        else if (const char* m = ValueOf(argv[i], "--module=")) module = m;
        else if (const char* f = ValueOf(argv[i], "--ratio_filter=")) filter = f;
        else if (const char* r = ValueOf(argv[i], "--repetitions=")) repetitions = std::max(5, std::atoi(r));
        else if (ValueOf(argv[i], "--benchmark_filter=")) benchmarksOnly = true;
    }
    if (measure > 0) return Measure(measure, module != nullptr ? module : "");
    // No Google benchmarks here: with only a benchmark filter, nothing to run.
    if (benchmarksOnly && filter.empty()) return 0;

    for (const int threads : {1, 8, 32}) {
        const std::string cell = "/" + std::to_string(threads);
        if (!filter.empty() && ("retained" + cell).find(filter) == std::string::npos &&
            ("retained_excess_per_thread_vs_2MB" + cell).find(filter) == std::string::npos &&
            ("idle_client_vs_1MB" + cell).find(filter) == std::string::npos)
            continue;
        std::vector<double> ratios, excess, idle, idleMalloc, libraryMiB, mallocMiB, libraryInUse, mallocInUse;
        for (int r = 0; r < repetitions; ++r) {
            const Numbers library = RunChild(ATTR_BENCH_LIBRARY_VARIANT, ATTR_BENCH_DRIVER_MODULE, threads);
            const Numbers plain = RunChild(ATTR_BENCH_MALLOC_VARIANT, ATTR_BENCH_MALLOC_MODULE, threads);
            ratios.push_back(library.retained / plain.retained);
            excess.push_back((library.retained - plain.retained) / threads / (2 * kMiB));
            idle.push_back(library.idleClient / kMiB);
            idleMalloc.push_back(plain.idleClient / kMiB);
            libraryMiB.push_back(library.retained / kMiB);
            mallocMiB.push_back(plain.retained / kMiB);
            libraryInUse.push_back(library.inUse / kMiB);
            mallocInUse.push_back(plain.inUse / kMiB);
        }
        std::printf("  %d threads: retained with the threads alive: library %.1f MB, malloc %.1f MB "
                    "(after malloc_trim %.1f MB, %.1f MB); an idle client: library %.2f MB, malloc %.2f MB\n",
                    threads, Median(libraryMiB), Median(mallocMiB), Median(libraryInUse), Median(mallocInUse),
                    Median(idle), Median(idleMalloc));
        std::printf("ratio retained%s %.3f\n", cell.c_str(), Median(ratios));
        std::printf("ratio retained_excess_per_thread_vs_2MB%s %.3f\n", cell.c_str(), Median(excess));
        std::printf("ratio idle_client_vs_1MB%s %.3f\n", cell.c_str(), Median(idle));
        std::fflush(stdout);
    }
    return 0;
}
