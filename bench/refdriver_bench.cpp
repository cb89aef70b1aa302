// The library and the in-process reference driver against the system calls
// they stand on, on a file system that holds every value in the file's own
// attributes (tmpfs, /dev/shm): Query of N values of S bytes through the
// public interfaces, each value then read out with GetBinary as a user does,
// against N fgetxattr calls that read the very attributes the driver keeps
// the values in, each offered exactly the attribute's size (the least an
// application that knows its sizes could do), and Update of N values against
// N fsetxattr calls of the same bytes; N in 1, 8, 64, 256 and S in 8 B,
// 256 B, 4 KB and 60 KB. The thread lines run the Query of 8 values of 8 B
// from 1 to 16 threads at once, each with a client and a file of its own,
// against as many threads making the fgetxattr calls. Two growth lines
// compare the library with itself per unit of work: a Query of 4,096 values
// against one of 16, and a walk of 10,000 definitions against one of 10.
#include "paired_runs.h"

#include <attrclient/attrclient.hpp>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using attrclient::ref;
using attrclient::bench::PairedRatio;
using attrclient::bench::Work;
using Text16 = std::basic_string<attr_char16>;

[[noreturn]] void Die(const char* what, ResultCode r = 0) {
    std::fprintf(stderr, "refdriver_bench: %s failed (0x%08X)\n", what, static_cast<unsigned>(r));
    std::exit(1);
}

Text16 Wide(const std::string& text) { return Text16(text.begin(), text.end()); }

// A folder on tmpfs with the driver's database in it, and one client.
class Bench {
public:
    Bench() {
        char pattern[] = "/dev/shm/attrclient-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) Die("mkdtemp");
        dir_ = pattern;
        setenv("ATTRCLIENT_STORE", (dir_ + "/store").c_str(), 1);
        setenv("ATTRCLIENT_DEVICE", "builtin", 1);
#ifdef ATTR_BENCH_DRIVER_MODULE
        setenv("ATTRCLIENT_DRIVER_MODULE", ATTR_BENCH_DRIVER_MODULE, 0);
#endif
        if (const ResultCode r = attrclient::create_client(client_); r < 0) Die("create_client", r);
    }
    ~Bench() {
        client_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    IAttrClient* client() { return client_.get(); }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    ref<IAttrClient> client_;
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// One file holding `count` values of `size` bytes, written through the
// library with `client` (the bench's own unless given).
class ValueFile {
public:
    ValueFile(std::uint32_t count, std::uint32_t size, IAttrClient* client = nullptr, const std::string& tag = "")
        : count_(count), bytes_(size, 0x5A), out_(size) {
        if (client == nullptr) client = TheBench().client();
        const std::string path =
            TheBench().dir() + "/data-" + std::to_string(count) + "-" + std::to_string(size) + tag;
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) Die("open");
        for (std::uint32_t i = 0; i < count; ++i) {
            names_.push_back(Wide("v" + std::to_string(i)));
            attributes_.push_back("user.attrclient.bench.v" + std::to_string(i));
        }
        for (const Text16& name : names_) pointers_.push_back(name.c_str());
        content_.assign(1 + size, 0x5A);
        content_[0] = 2;  // binary, as the driver keeps it
        ResultCode r =
            client->OpenFile(ATTR_TEXT("bench"), reinterpret_cast<AttrHandle>(std::intptr_t{fd_}), file_.put());
        if (r < 0) Die("OpenFile", r);
        ref<IAttrValueSet> values;
        if ((r = file_->Query(0, nullptr, 0, values.put())) < 0) Die("Query", r);
        Fill(values.get());
        holds_ = file_->Update(values.get(), 0) == ATTR_S_OK;
        // Every value must be in an attribute of the file, or the cell measures the database.
        for (std::uint32_t i = 0; holds_ && i < count; ++i)
            holds_ = fgetxattr(fd_, attributes_[i].c_str(), nullptr, 0) == static_cast<ssize_t>(content_.size());
    }
    ~ValueFile() {
        file_.reset();
        close(fd_);
    }
    bool holds() const { return holds_; }

    void Fill(IAttrValueSet* values) const {
        for (const attr_char16* name : pointers_)
            if (const ResultCode r = values->SetBinary(name, bytes_.data(), static_cast<std::uint32_t>(bytes_.size())); r < 0)
                Die("SetBinary", r);
    }
    void Query(std::uint64_t iterations) {
        for (std::uint64_t i = 0; i < iterations; ++i) {
            IAttrValueSet* values = nullptr;
            if (file_->Query(count_, pointers_.data(), 0, &values) != ATTR_S_OK) Die("Query");
            for (const attr_char16* name : pointers_) {
                std::uint32_t size = static_cast<std::uint32_t>(out_.size());
                if (values->GetBinary(name, out_.data(), &size) != ATTR_S_OK || size != out_.size())
                    Die("GetBinary");
                benchmark::DoNotOptimize(out_.data());
            }
            values->Release();
        }
    }
    void Fgetxattr(std::uint64_t iterations) {
        std::vector<unsigned char> buffer(content_.size());
        for (std::uint64_t i = 0; i < iterations; ++i) {
            for (const std::string& name : attributes_)
                if (fgetxattr(fd_, name.c_str(), buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
                    Die("fgetxattr");
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    void Update(std::uint64_t iterations) {
        if (!updateSet_ && file_->Query(0, nullptr, 0, updateSet_.put()) != ATTR_S_OK) Die("Query");
        for (std::uint64_t i = 0; i < iterations; ++i) {
            Fill(updateSet_.get());
            if (file_->Update(updateSet_.get(), 0) != ATTR_S_OK) Die("Update");
        }
    }
    void Fsetxattr(std::uint64_t iterations) {
        for (std::uint64_t i = 0; i < iterations; ++i)
            for (const std::string& name : attributes_)
                if (fsetxattr(fd_, name.c_str(), content_.data(), content_.size(), 0) != 0) Die("fsetxattr");
    }

private:
    std::uint32_t count_;
    std::vector<unsigned char> bytes_;
    std::vector<unsigned char> out_;  // where a Query's values are read out to
    std::vector<unsigned char> content_;
    std::vector<Text16> names_;
    std::vector<const attr_char16*> pointers_;
    std::vector<std::string> attributes_;
    int fd_ = -1;
    ref<IAttrFile> file_;
    ref<IAttrValueSet> updateSet_;
    bool holds_ = false;
};

// A client name with `count` definitions, stored through the library.
class DefinitionList {
public:
    explicit DefinitionList(std::uint32_t count) : client_(Wide("walk" + std::to_string(count))) {
        ResultCode r = TheBench().client()->OpenCatalog(client_.c_str(), catalog_.put());
        if (r < 0) Die("OpenCatalog", r);
        for (std::uint32_t i = 0; i < count; ++i) {
            ref<IAttrDefinition> definition;
            if ((r = catalog_->CreateDefinition(definition.put())) < 0) Die("CreateDefinition", r);
            const Text16 name = Wide("d" + std::to_string(100000 + i));
            if ((r = definition->SetName(name.c_str())) < 0 || (r = definition->SetType(1)) < 0 ||
                (r = definition->SetDescription(ATTR_TEXT("a definition of the walk"))) < 0 ||
                (r = definition->SetOwner(ATTR_TEXT("bench"))) < 0 || (r = definition->Commit()) < 0)
                Die("storing a definition", r);
        }
        count_ = count;
    }
    // One walk from the start to the end, every definition released.
    void Walk(std::uint64_t iterations) {
        for (std::uint64_t i = 0; i < iterations; ++i) {
            IAttrDefinition* at = nullptr;
            std::uint32_t seen = 0;
            ResultCode r = catalog_->NextDefinition(nullptr, &at);
            while (r == ATTR_S_OK) {
                ++seen;
                IAttrDefinition* next = nullptr;
                r = catalog_->NextDefinition(at, &next);
                at->Release();
                at = next;
            }
            if (seen != count_) Die("walk");
        }
    }

private:
    Text16 client_;
    ref<IAttrCatalog> catalog_;
    std::uint32_t count_ = 0;
};

// Threads that run one piece of work each, all at once, and wait for the
// next: the thread lines time the work, not starting threads.
class Crew {
public:
    using Piece = std::function<void(std::size_t thread, std::uint64_t iterations)>;

    explicit Crew(std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) threads_.emplace_back([this, i] { Serve(i); });
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    // Runs `piece` on every thread; returns when all are done.
    void Run(const Piece& piece, std::uint64_t iterations) {
        std::unique_lock<std::mutex> lock(mutex_);
        piece_ = &piece;
        iterations_ = iterations;
        running_ = threads_.size();
        ++round_;
        wake_.notify_all();
        done_.wait(lock, [this] { return running_ == 0; });
    }

private:
    void Serve(std::size_t index) {
        std::uint64_t seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return ending_ || round_ != seen; });
            if (ending_) return;
            seen = round_;
            const Piece& piece = *piece_;
            const std::uint64_t iterations = iterations_;
            lock.unlock();
            piece(index, iterations);
            lock.lock();
            if (--running_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const Piece* piece_ = nullptr;
    std::uint64_t iterations_ = 0, round_ = 0;
    std::size_t running_ = 0;
    bool ending_ = false;
};

// `threads` clients, each with a file of 8 values of 8 B, and the crew that
// queries them all at once (or reads their attributes).
class ThreadedFiles {
public:
    explicit ThreadedFiles(std::size_t threads) : crew_(threads) {
        for (std::size_t i = 0; i < threads; ++i) {
            clients_.emplace_back();
            if (const ResultCode r = attrclient::create_client(clients_.back()); r < 0) Die("create_client", r);
            files_.push_back(std::make_unique<ValueFile>(8u, 8u, clients_.back().get(),
                                                         "-t" + std::to_string(threads) + "-" + std::to_string(i)));
            if (!files_.back()->holds()) Die("the values of the thread line");
        }
    }
    ~ThreadedFiles() {
        files_.clear();
        clients_.clear();
    }
    void Query(std::uint64_t iterations) {
        crew_.Run([this](std::size_t thread, std::uint64_t n) { files_[thread]->Query(n); }, iterations);
    }
    void Fgetxattr(std::uint64_t iterations) {
        crew_.Run([this](std::size_t thread, std::uint64_t n) { files_[thread]->Fgetxattr(n); }, iterations);
    }

private:
    Crew crew_;
    std::vector<ref<IAttrClient>> clients_;
    std::vector<std::unique_ptr<ValueFile>> files_;
};

template <class T, class... Args>
std::shared_ptr<T> Make(Args... args) {
    return std::make_shared<T>(args...);
}

std::vector<PairedRatio> Ratios() {
    std::vector<PairedRatio> ratios;
    const struct {
        std::uint32_t bytes;
        const char* label;
    } sizes[] = {{8, "8B"}, {256, "256B"}, {4096, "4KB"}, {61440, "60KB"}};
    for (const auto& size : sizes) {
        for (const std::uint32_t count : {1u, 8u, 64u, 256u}) {
            auto file = Make<ValueFile>(count, size.bytes);
            const std::string cell = std::to_string(count) + "x" + size.label;
            if (!file->holds()) {
                std::fprintf(stderr, "  %s: the file system does not hold these values; no line\n", cell.c_str());
                continue;
            }
            ratios.push_back({"query_vs_fgetxattr/" + cell, [file](std::uint64_t n) { file->Query(n); },
                              [file](std::uint64_t n) { file->Fgetxattr(n); }});
            ratios.push_back({"update_vs_fsetxattr/" + cell, [file](std::uint64_t n) { file->Update(n); },
                              [file](std::uint64_t n) { file->Fsetxattr(n); }});
        }
    }
    for (const std::size_t threads : {1u, 2u, 4u, 8u, 16u}) {
        auto files = Make<ThreadedFiles>(threads);
        ratios.push_back({"query_threads_vs_fgetxattr/" + std::to_string(threads) + "x(8x8B)",
                          [files](std::uint64_t n) { files->Query(n); },
                          [files](std::uint64_t n) { files->Fgetxattr(n); }});
    }
    auto many = Make<ValueFile>(4096u, 8u), few = Make<ValueFile>(16u, 8u);
    if (!many->holds() || !few->holds()) Die("the values of the growth line");
    ratios.push_back({"query_growth_4096_vs_16", [many](std::uint64_t n) { many->Query(n); },
                      [few](std::uint64_t n) { few->Query(n); }, 4096, 16});
    auto longList = Make<DefinitionList>(10000u), shortList = Make<DefinitionList>(10u);
    ratios.push_back({"catalog_walk_10000_vs_10", [longList](std::uint64_t n) { longList->Walk(n); },
                      [shortList](std::uint64_t n) { shortList->Walk(n); }, 10000, 10});
    return ratios;
}

}  // namespace

int main(int argc, char** argv) { return attrclient::bench::RunBenchmarksThenRatios(argc, argv, Ratios()); }
