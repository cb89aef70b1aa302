// attrdriverd against the bare transport it stands on: a Query of 1 and of 8
// values of 16 bytes sent to the daemon, against the very same request bytes
// sent to an echo process on a Unix socket that answers with the daemon's own
// reply bytes. The difference is what the daemon does: reading the request,
// taking the peer's descriptor, the attribute reads, the reply.
//
// The round trips run with the benchmark, the daemon and the echo process on
// one CPU: across CPUs a round trip pays for waking an idle one, which on a
// shared machine varies by tens of microseconds and swamps the daemon's work;
// on one CPU both sides pay the same two context switches.
//
// The serving model is chosen by the cost of taking on a peer's credentials
// (file system uid and gid, supplementary groups) and giving them back, as a
// shared thread would around every call, against the one attribute read it
// would guard: measured here as root, skipped otherwise.
//
// How the daemon reaches a peer's descriptor: a copy taken for each request
// (pidfd_getfd, its flags, close) against a copy kept for the connection and
// checked at each request (kcmp of the two descriptors, then the pidfd asked
// whether the peer still lives, as kcmp names the peer by its pid).
//
// Then throughput: 16 client processes querying 8 values as fast as they can,
// through the daemon and through the builtin device, printed side by side
// (nothing pinned).
#include "bench_ratios.h"
#include "platform/posix/posix_socket_io.h"

#include <attrclient/attrclient.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/kcmp.h>
#include <sched.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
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
using attrclient::platform::posix::GetU32;
using attrclient::platform::posix::ReadAll;
using attrclient::platform::posix::WriteAll;
using Bytes = std::vector<unsigned char>;

constexpr int kValues = 8;
const attr_char16* const kNames[kValues] = {
    ATTR_TEXT("Author"),  ATTR_TEXT("Title"),    ATTR_TEXT("Revision"), ATTR_TEXT("Checksum"),
    ATTR_TEXT("Created"), ATTR_TEXT("Category"), ATTR_TEXT("Rating"),   ATTR_TEXT("Origin"),
};
constexpr unsigned char kBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr int kClientProcesses = 16;

[[noreturn]] void Die(const char* what, ResultCode r = 0) {
    std::fprintf(stderr, "daemon_bench: %s failed (0x%08X)\n", what, static_cast<unsigned>(r));
    std::exit(1);
}

int Listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0)
        Die("listen");
    return fd;
}

int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// One call as it went over the wire: the request frame and the reply frame.
struct Exchange {
    Bytes request;
    Bytes reply;
};

// Reads one request frame (header and input) or one reply frame.
bool ReadFrame(int fd, std::size_t headerSize, std::size_t sizeAt, Bytes* frame) {
    frame->resize(headerSize);
    if (!ReadAll(fd, frame->data(), headerSize)) return false;
    const std::uint32_t size = GetU32(frame->data() + sizeAt);
    frame->resize(headerSize + size);
    return size == 0 || ReadAll(fd, frame->data() + headerSize, size);
}

// Passes one connection of the library through to the daemon and keeps
// every exchange, so that the benchmarks can send the library's own bytes.
void Relay(int listener, const std::string& daemon, std::vector<Exchange>* seen) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = Connect(daemon);
    if (client < 0 || server < 0) Die("relay");
    unsigned char frame[4];
    if (!ReadAll(client, frame, 4) || !WriteAll(server, frame, 4) || !ReadAll(server, frame, 4) ||
        !WriteAll(client, frame, 4))
        Die("relay handshake");
    Exchange exchange;
    while (ReadFrame(client, 12, 4, &exchange.request)) {
        if (!WriteAll(server, exchange.request.data(), exchange.request.size()) ||
            !ReadFrame(server, 8, 4, &exchange.reply) ||
            !WriteAll(client, exchange.reply.data(), exchange.reply.size()))
            Die("relay call");
        seen->push_back(exchange);
    }
    close(client);
    close(server);
}

// Answers every request of input size n with the reply kept for it, with as
// few system calls as a server can: one receive for a whole small request,
// one send for the reply.
[[noreturn]] void Echo(int listener, const std::vector<Exchange>& replies) {
    static unsigned char buffer[65536];
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        unsigned char frame[4];
        const unsigned char accepted[4] = {0, 0, 0, 0};
        std::size_t held = 0;
        if (ReadAll(fd, frame, 4) && WriteAll(fd, accepted, 4)) {
            for (;;) {
                while (held < 12 || held < 12 + GetU32(buffer + 4)) {
                    const ssize_t n = recv(fd, buffer + held, sizeof buffer - held, 0);
                    if (n <= 0) break;
                    held += static_cast<std::size_t>(n);
                }
                if (held < 12 || held < 12 + GetU32(buffer + 4)) break;
                const std::size_t size = 12 + GetU32(buffer + 4);
                const Bytes* reply = nullptr;
                for (const Exchange& e : replies)
                    if (e.request.size() == size) reply = &e.reply;
                if (reply == nullptr || !WriteAll(fd, reply->data(), reply->size())) break;
                std::memmove(buffer, buffer + size, held - size);
                held -= size;
            }
        }
        close(fd);
    }
}

pid_t Spawn(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        dup2(null, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

ResultCode QueryOnce(IAttrFile* file, int count) {
    IAttrValueSet* values = nullptr;
    const ResultCode r = file->Query(static_cast<std::uint32_t>(count), kNames, 0, &values);
    if (values != nullptr) values->Release();
    return r;
}

// The daemon, the echo process, a file with its 8 values, and the library's
// Query requests of 1 and 8 values as they go over the wire.
class Setup {
public:
    Setup() {
        char pattern[] = "/tmp/attrclient-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) Die("mkdtemp");
        dir_ = pattern;
        setenv("ATTRCLIENT_STORE", (dir_ + "/store").c_str(), 1);
        if (std::getenv("ATTRCLIENT_DRIVER_MODULE") == nullptr) setenv("ATTRCLIENT_DRIVER_MODULE", ATTR_BENCH_MODULE, 1);
        daemonSocket_ = dir_ + "/driver.sock";
        daemon_ = Spawn({ATTR_BENCH_DRIVERD, "--socket", daemonSocket_, "--log-level", "error"});
        for (int i = 0; i < 2000; ++i) {
            const int probe = Connect(daemonSocket_);
            if (probe >= 0) {
                close(probe);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fd_ = open((dir_ + "/data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) Die("open");
        setenv("ATTRCLIENT_DEVICE", ("unix:" + daemonSocket_).c_str(), 1);
        Fill();
        Record(1);
        Record(kValues);
        echoSocket_ = dir_ + "/echo.sock";
        const int listener = Listen(echoSocket_);
        echo_ = fork();
        if (echo_ == 0) Echo(listener, exchanges_);
        close(listener);
    }
    ~Setup() {
        kill(echo_, SIGKILL);
        waitpid(echo_, nullptr, 0);
        kill(daemon_, SIGTERM);
        waitpid(daemon_, nullptr, 0);
        close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Puts this process, the daemon (the threads it starts from now on) and the echo process on one CPU.
    void PinTogether() const {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        for (pid_t pid : {0, daemon_, echo_})
            if (sched_setaffinity(pid, sizeof one, &one) != 0) Die("sched_setaffinity");
    }

    const std::string& dir() const { return dir_; }
    const std::string& daemonSocket() const { return daemonSocket_; }
    const std::string& echoSocket() const { return echoSocket_; }
    int fd() const { return fd_; }
    // The Query request of `count` values.
    const Bytes& Request(int count) const { return exchanges_[count == 1 ? 0 : 1].request; }

private:
    void Fill() {
        ref<IAttrClient> client;
        ref<IAttrFile> file;
        ResultCode r = attrclient::create_client(client);
        if (r < 0) Die("create_client", r);
        if ((r = client->OpenFile(ATTR_TEXT("bench"), reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd_)),
                                  file.put())) < 0)
            Die("OpenFile", r);
        ref<IAttrValueSet> values;
        if ((r = file->Query(0, nullptr, 0, values.put())) < 0) Die("Query", r);
        for (const attr_char16* name : kNames)
            if ((r = values->SetBinary(name, kBytes, sizeof kBytes)) < 0) Die("SetBinary", r);
        if ((r = file->Update(values.get(), 0)) != ATTR_S_OK) Die("Update", r);
    }

    // The last call of a Query of `count` values made through the relay.
    void Record(int count) {
        const std::string relaySocket = dir_ + "/relay.sock";
        unlink(relaySocket.c_str());
        const int listener = Listen(relaySocket);
        std::vector<Exchange> seen;
        std::thread relay(Relay, listener, daemonSocket_, &seen);
        setenv("ATTRCLIENT_DEVICE", ("unix:" + relaySocket).c_str(), 1);
        {
            ref<IAttrClient> client;
            ref<IAttrFile> file;
            if (attrclient::create_client(client) < 0 ||
                client->OpenFile(ATTR_TEXT("bench"), reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd_)),
                                 file.put()) < 0 ||
                QueryOnce(file.get(), count) != ATTR_S_OK)
                Die("recorded Query");
        }
        relay.join();
        close(listener);
        setenv("ATTRCLIENT_DEVICE", ("unix:" + daemonSocket_).c_str(), 1);
        if (seen.empty()) Die("recording");
        exchanges_.push_back(seen.back());
    }

    std::string dir_;
    std::string daemonSocket_;
    std::string echoSocket_;
    pid_t daemon_ = -1;
    pid_t echo_ = -1;
    int fd_ = -1;
    std::vector<Exchange> exchanges_;
};

Setup& Bench() {
    static Setup setup;
    return setup;
}

// The request of `count` values sent on a connection opened read-only to `socket`.
void RoundTrips(benchmark::State& state, const std::string& socket) {
    const Bytes& request = Bench().Request(static_cast<int>(state.range(0)));
    const int fd = Connect(socket);
    const std::uint32_t access = 1;
    unsigned char answer[4];
    if (fd < 0 || !WriteAll(fd, &access, 4) || !ReadAll(fd, answer, 4) || GetU32(answer) != 0) Die("connect");
    Bytes reply;
    // A new connection's first calls fault in the serving thread's stack and buffers.
    for (int i = 0; i < 200; ++i)
        if (!WriteAll(fd, request.data(), request.size()) || !ReadFrame(fd, 8, 4, &reply)) Die("warm-up");
    for (auto _ : state) {
        if (!WriteAll(fd, request.data(), request.size()) || !ReadFrame(fd, 8, 4, &reply)) Die("round trip");
        if (GetU32(reply.data()) != 0) Die("the daemon's answer", static_cast<ResultCode>(GetU32(reply.data())));
        benchmark::DoNotOptimize(reply.data());
    }
    close(fd);
}

void BM_DaemonQuery(benchmark::State& state) { RoundTrips(state, Bench().daemonSocket()); }
void BM_EchoRoundTrip(benchmark::State& state) { RoundTrips(state, Bench().echoSocket()); }

// Queries of 8 values made by kClientProcesses processes for about a second,
// each on a file of its own; queries per second in all.
double Throughput(const char* device) {
    setenv("ATTRCLIENT_DEVICE", device, 1);
    int counts[2];
    if (pipe(counts) != 0) Die("pipe");
    int start[2];
    if (pipe(start) != 0) Die("pipe");
    std::vector<pid_t> clients;
    for (int i = 0; i < kClientProcesses; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(start[1]);
            const std::string path = Bench().dir() + "/client" + std::to_string(i);
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ref<IAttrClient> client;
            ref<IAttrFile> file;
            if (fd < 0 || attrclient::create_client(client) < 0 ||
                client->OpenFile(ATTR_TEXT("bench"), reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd)),
                                 file.put()) < 0)
                _exit(1);
            ref<IAttrValueSet> values;
            if (file->Query(0, nullptr, 0, values.put()) < 0) _exit(1);
            for (const attr_char16* name : kNames) values->SetBinary(name, kBytes, sizeof kBytes);
            if (file->Update(values.get(), 0) != ATTR_S_OK) _exit(1);
            char go = 0;
            if (read(start[0], &go, 1) != 0) _exit(1);  // everyone starts when the pipe closes
            std::uint64_t done = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (std::chrono::steady_clock::now() < end) {
                if (QueryOnce(file.get(), kValues) != ATTR_S_OK) _exit(1);
                ++done;
            }
            if (write(counts[1], &done, sizeof done) != sizeof done) _exit(1);
            _exit(0);
        }
        clients.push_back(pid);
    }
    close(start[0]);
    close(counts[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(start[1]);
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    int reported = 0;
    while (read(counts[0], &done, sizeof done) == sizeof done) {
        total += done;
        ++reported;
    }
    close(counts[0]);
    for (pid_t pid : clients) waitpid(pid, nullptr, 0);
    if (reported != kClientProcesses) Die("a client process");
    return static_cast<double>(total);
}

void BM_CredentialSwitch(benchmark::State& state) {
    if (geteuid() != 0) {
        state.SkipWithError("needs root");
        return;
    }
    const gid_t groups[2] = {65534, 65533};
    for (auto _ : state) {
        syscall(SYS_setgroups, 2, groups);
        setfsgid(65534);
        setfsuid(65534);
        setfsuid(0);
        setfsgid(0);
        syscall(SYS_setgroups, 0, groups);
    }
}

void BM_Fgetxattr1(benchmark::State& state) {
    const int fd = Bench().fd();
    unsigned char buffer[64];
    // The attribute the driver keeps the first value in.
    for (auto _ : state)
        if (fgetxattr(fd, "user.attrclient.bench.Author", buffer, sizeof buffer) != 1 + sizeof kBytes)
            Die("fgetxattr");
}

// A process holding the bench's file open at the same descriptor number, as a
// client of the daemon holds the files it names, and a pidfd of it.
class HoldingPeer {
public:
    HoldingPeer() {
        pid_ = fork();
        if (pid_ < 0) Die("fork");
        if (pid_ == 0) {
            for (;;) pause();
        }
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd_ < 0) Die("pidfd_open");
    }
    ~HoldingPeer() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(pidfd_);
    }
    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

void BM_CopyPerRequest(benchmark::State& state) {
    HoldingPeer peer;
    const int handle = Bench().fd();
    for (auto _ : state) {
        const long copy = syscall(SYS_pidfd_getfd, peer.pidfd(), handle, 0u);
        if (copy < 0 || fcntl(static_cast<int>(copy), F_GETFL) < 0) Die("pidfd_getfd");
        close(static_cast<int>(copy));
    }
}

void BM_KeptCopyChecked(benchmark::State& state) {
    HoldingPeer peer;
    const int handle = Bench().fd();
    const long kept = syscall(SYS_pidfd_getfd, peer.pidfd(), handle, 0u);
    if (kept < 0) Die("pidfd_getfd");
    const pid_t self = getpid();
    for (auto _ : state) {
        if (syscall(SYS_kcmp, self, peer.pid(), KCMP_FILE, kept, handle) != 0) Die("kcmp");
        if (syscall(SYS_pidfd_send_signal, peer.pidfd(), 0, nullptr, 0u) != 0) Die("pidfd_send_signal");
    }
    close(static_cast<int>(kept));
}

void Repeat(benchmark::internal::Benchmark* benchmark) { attrclient::bench::Repeated(benchmark); }

}  // namespace

BENCHMARK(BM_DaemonQuery)->Arg(1)->Arg(kValues)->Apply(Repeat);
BENCHMARK(BM_EchoRoundTrip)->Arg(1)->Arg(kValues)->Apply(Repeat);
BENCHMARK(BM_CredentialSwitch)->Apply(Repeat);
BENCHMARK(BM_Fgetxattr1)->Apply(Repeat);
BENCHMARK(BM_CopyPerRequest)->Apply(Repeat);
BENCHMARK(BM_KeptCopyChecked)->Apply(Repeat);

int main(int argc, char** argv) {
    static constexpr std::array<attrclient::bench::Ratio, 4> kRatios = {{
        {"daemon_query1_vs_echo", "BM_DaemonQuery/1", "BM_EchoRoundTrip/1"},
        {"daemon_query8_vs_echo", "BM_DaemonQuery/8", "BM_EchoRoundTrip/8"},
        {"credential_switch_vs_fgetxattr", "BM_CredentialSwitch", "BM_Fgetxattr1"},
        {"kept_descriptor_copy_vs_copy_per_request", "BM_KeptCopyChecked", "BM_CopyPerRequest"},
    }};
    Bench();
    const double daemon = Throughput(("unix:" + Bench().daemonSocket()).c_str());
    const double builtin = Throughput("builtin");
    std::printf("throughput query8 %d processes: attrdriverd %.0f/s, builtin %.0f/s\n", kClientProcesses, daemon,
                builtin);
    std::fflush(stdout);
    setenv("ATTRCLIENT_DEVICE", ("unix:" + Bench().daemonSocket()).c_str(), 1);
    Bench().PinTogether();
    return attrclient::bench::RunWithRatios(argc, argv, kRatios);
}
