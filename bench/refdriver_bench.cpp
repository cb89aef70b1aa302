// The library and the in-process reference driver against the system calls
// they stand on: Query of 8 values of 16 bytes through the public interfaces
// against 8 fgetxattr calls on the same file, and Update of 8 such values
// against 8 fsetxattr calls. The references read and write the very
// attributes the driver keeps the values in (a type byte and 16 bytes each).
#include "bench_ratios.h"

#include <attrclient/attrclient.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using attrclient::ref;

constexpr int kValues = 8;
const attr_char16* const kNames[kValues] = {
    ATTR_TEXT("Author"),  ATTR_TEXT("Title"),    ATTR_TEXT("Revision"), ATTR_TEXT("Checksum"),
    ATTR_TEXT("Created"), ATTR_TEXT("Category"), ATTR_TEXT("Rating"),   ATTR_TEXT("Origin"),
};
const char* const kAttributes[kValues] = {
    "user.attrclient.bench.Author",  "user.attrclient.bench.Title",    "user.attrclient.bench.Revision",
    "user.attrclient.bench.Checksum", "user.attrclient.bench.Created", "user.attrclient.bench.Category",
    "user.attrclient.bench.Rating",  "user.attrclient.bench.Origin",
};
constexpr unsigned char kBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

[[noreturn]] void Die(const char* what, ResultCode r = 0) {
    std::fprintf(stderr, "refdriver_bench: %s failed (0x%08X)\n", what, static_cast<unsigned>(r));
    std::exit(1);
}

// A file in a folder of its own, with a database of its own, announced to the
// in-process driver; its 8 values are written once.
class BenchFile {
public:
    BenchFile() {
        char pattern[] = "/tmp/attrclient-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) Die("mkdtemp");
        dir_ = pattern;
        setenv("ATTRCLIENT_STORE", (dir_ + "/store").c_str(), 1);
        setenv("ATTRCLIENT_DEVICE", "builtin", 1);
        fd_ = open((dir_ + "/data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) Die("open");
        ResultCode r = attrclient::create_client(client_);
        if (r < 0) Die("create_client", r);
        if ((r = client_->OpenFile(ATTR_TEXT("bench"), reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd_)),
                                   file_.put())) < 0)
            Die("OpenFile", r);
        ref<IAttrValueSet> values;
        if ((r = file_->Query(0, nullptr, 0, values.put())) < 0) Die("Query", r);
        Fill(values.get());
        if ((r = file_->Update(values.get(), 0)) != ATTR_S_OK) Die("Update", r);
    }
    ~BenchFile() {
        file_.reset();
        client_.reset();
        close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static void Fill(IAttrValueSet* values) {
        for (const attr_char16* name : kNames)
            if (const ResultCode r = values->SetBinary(name, kBytes, sizeof kBytes); r < 0) Die("SetBinary", r);
    }

    IAttrFile* file() { return file_.get(); }
    int fd() const { return fd_; }

private:
    std::string dir_;
    int fd_ = -1;
    ref<IAttrClient> client_;
    ref<IAttrFile> file_;
};

BenchFile& File() {
    static BenchFile file;
    return file;
}

void BM_Query8(benchmark::State& state) {
    IAttrFile* file = File().file();
    for (auto _ : state) {
        IAttrValueSet* values = nullptr;
        if (file->Query(kValues, kNames, 0, &values) != ATTR_S_OK) Die("Query");
        benchmark::DoNotOptimize(values);
        values->Release();
    }
}

void BM_Fgetxattr8(benchmark::State& state) {
    const int fd = File().fd();
    unsigned char buffer[64];
    for (auto _ : state) {
        for (const char* name : kAttributes)
            if (fgetxattr(fd, name, buffer, sizeof buffer) != 1 + sizeof kBytes) Die("fgetxattr");
        benchmark::DoNotOptimize(buffer);
    }
}

void BM_Update8(benchmark::State& state) {
    IAttrFile* file = File().file();
    ref<IAttrValueSet> values;
    if (file->Query(0, nullptr, 0, values.put()) != ATTR_S_OK) Die("Query");
    for (auto _ : state) {
        BenchFile::Fill(values.get());
        if (file->Update(values.get(), 0) != ATTR_S_OK) Die("Update");
    }
}

void BM_Fsetxattr8(benchmark::State& state) {
    const int fd = File().fd();
    unsigned char content[1 + sizeof kBytes] = {2};
    std::copy(std::begin(kBytes), std::end(kBytes), content + 1);
    for (auto _ : state) {
        for (const char* name : kAttributes)
            if (fsetxattr(fd, name, content, sizeof content, 0) != 0) Die("fsetxattr");
    }
}

void Repeat(benchmark::internal::Benchmark* benchmark) { attrclient::bench::Repeated(benchmark); }

}  // namespace

BENCHMARK(BM_Query8)->Apply(Repeat);
BENCHMARK(BM_Fgetxattr8)->Apply(Repeat);
BENCHMARK(BM_Update8)->Apply(Repeat);
BENCHMARK(BM_Fsetxattr8)->Apply(Repeat);

int main(int argc, char** argv) {
    static constexpr std::array<attrclient::bench::Ratio, 2> kRatios = {{
        {"query8_vs_fgetxattr", "BM_Query8", "BM_Fgetxattr8"},
        {"update8_vs_fsetxattr", "BM_Update8", "BM_Fsetxattr8"},
    }};
    return attrclient::bench::RunWithRatios(argc, argv, kRatios);
}
