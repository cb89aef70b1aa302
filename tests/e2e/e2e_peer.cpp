// The other process of the end-to-end tests: sets and reads values and
// definitions through the library, so that the tests can show what one
// process writes another reads.
//
//   e2e_peer set FILE CLIENT NAME=TEXT...     string values, in one update
//   e2e_peer get FILE CLIENT NAME             prints the string value
//   e2e_peer bytes FILE CLIENT NAME           prints the binary value's size and checksum
//   e2e_peer hammer FILE CLIENT PREFIX COUNT  COUNT updates, each setting PREFIXCount to
//                                             its number and adding a value PREFIX<number>
//   e2e_peer define CLIENT NAME OWNER DESC    stores a new definition
//   e2e_peer defs CLIENT                      prints the definitions' names in order
//
// Exits 0 on success, 3 when a value is not there, 1 on a failure (with the code).
#include "e2e_session.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(const char* what, ResultCode r) {
    std::fprintf(stderr, "e2e_peer: %s: %s\n", what, attrclient::to_string(r).c_str());
    return 1;
}

std::uint64_t Checksum(const std::vector<unsigned char>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

int Set(const std::string& path, const std::string& client, int count, char** pairs) {
    e2e::FileSession session;
    ResultCode r = session.Open(path, client);
    if (r < 0) return Fail("OpenFile", r);
    attrclient::ref<IAttrValueSet> values;
    if ((r = session.Query({}, values)) < 0) return Fail("Query", r);
    for (int i = 0; i < count; ++i) {
        const char* pair = pairs[i];
        const char* equals = std::strchr(pair, '=');
        if (equals == nullptr) return Fail("NAME=TEXT expected", ATTR_E_INVALID_ARG);
        if ((r = e2e::SetText(values.get(), std::string(pair, equals), equals + 1)) < 0) return Fail("SetString", r);
    }
    if ((r = session.Update(values.get())) != ATTR_S_OK) return Fail("Update", r);
    return 0;
}

int Get(const std::string& path, const std::string& client, const std::string& name, bool binary) {
    e2e::FileSession session;
    ResultCode r = session.Open(path, client);
    if (r < 0) return Fail("OpenFile", r);
    attrclient::ref<IAttrValueSet> values;
    if ((r = session.Query({name}, values)) < 0) return Fail("Query", r);
    if (binary) {
        const auto bytes = e2e::ReadBinary(values.get(), name);
        if (!bytes) return 3;
        std::printf("%zu %" PRIx64 "\n", bytes->size(), Checksum(*bytes));
    } else {
        const auto text = e2e::ReadText(values.get(), name);
        if (!text) return 3;
        std::printf("%s\n", text->c_str());
    }
    return 0;
}

int Hammer(const std::string& path, const std::string& client, const std::string& prefix, int count) {
    e2e::FileSession session;
    ResultCode r = session.Open(path, client);
    if (r < 0) return Fail("OpenFile", r);
    for (int i = 1; i <= count; ++i) {
        attrclient::ref<IAttrValueSet> values;
        if ((r = session.Query({}, values)) < 0) return Fail("Query", r);
        if ((r = values->SetQword(attrclient::to_utf16(prefix + "Count").c_str(), static_cast<std::uint64_t>(i))) < 0)
            return Fail("SetQword", r);
        const std::uint64_t content = static_cast<std::uint64_t>(i) * 0x0101010101010101ull;
        if ((r = values->SetBinary(attrclient::to_utf16(prefix + std::to_string(i)).c_str(), &content, sizeof content)) < 0)
            return Fail("SetBinary", r);
        if ((r = session.Update(values.get())) != ATTR_S_OK) return Fail("Update", r);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "set" && argc >= 5) return Set(argv[2], argv[3], argc - 4, argv + 4);
    if ((command == "get" || command == "bytes") && argc == 5) return Get(argv[2], argv[3], argv[4], command == "bytes");
    if (command == "hammer" && argc == 6) return Hammer(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (command == "define" && argc == 6) {
        const ResultCode r = e2e::Define(argv[2], argv[3], argv[4], argv[5]);
        return r < 0 ? Fail("Commit", r) : 0;
    }
    if (command == "defs" && argc == 3) {
        std::vector<std::string> names;
        const ResultCode r = e2e::ListDefinitions(argv[2], names);
        if (r < 0) return Fail("NextDefinition", r);
        for (const std::string& name : names) std::printf("%s\n", name.c_str());
        return 0;
    }
    std::fprintf(stderr, "e2e_peer: unknown command or arguments\n");
    return 2;
}
