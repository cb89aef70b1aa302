// Runs a fuzz target over saved inputs without libFuzzer, so that its corpus
// is replayed as an ordinary test in every build. Arguments are files or
// directories (walked recursively, in name order); it fails when it finds no
// input at all, so that a wrong path cannot pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void Collect(const fs::path& path, std::vector<fs::path>& inputs, bool& ok) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file()) inputs.push_back(it->path());
    } else if (!error && fs::is_regular_file(path, error)) {
        inputs.push_back(path);
    } else if (!error) {
        std::fprintf(stderr, "no such file or directory: %s\n", path.string().c_str());
        ok = false;
    }
    if (error) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.string().c_str(), error.message().c_str());
        ok = false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool ok = true;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) Collect(argv[i], inputs, ok);
    std::sort(inputs.begin(), inputs.end());
    std::size_t replayed = 0;
    for (const fs::path& input : inputs) {
        std::vector<std::uint8_t> bytes;
        if (!ReadFile(input, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
            ok = false;
            continue;
        }
        // An exact-size heap copy, so that a read past the end is caught.
        auto exact = std::make_unique<std::uint8_t[]>(bytes.empty() ? 1 : bytes.size());
        std::copy(bytes.begin(), bytes.end(), exact.get());
        LLVMFuzzerTestOneInput(exact.get(), bytes.size());
        ++replayed;
    }
    std::printf("replayed %llu inputs\n", static_cast<unsigned long long>(replayed));
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    return ok ? 0 : 1;
}
