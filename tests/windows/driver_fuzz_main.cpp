// Sends the driver a long, deterministic sequence of hostile requests: the
// protocol's codes with mutated and random input, codes around and outside
// them, odd buffer sizes, through a read-only and a read-write handle. Then
// checks that every call that should have reached the driver did, that only
// the I/O manager's access check answered 5, and that the driver still works.
//
//   attrdrv_fuzz [CALLS [SEED]]     default 5000 calls, seed 20240611
#include "wire/protocol.h"
#include "raw_device.h"
#include "request_bags.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace attrdrv::testing;
namespace protocol = attrclient::protocol;

// splitmix64: the same sequence on every machine.
class Random {
public:
    // Any seed works, zero included, because Next adds its constant to the state before it mixes.
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        // The state only ever moves by this fixed step, and the mixing below works on a copy.
        // Unsigned arithmetic wraps at 64 bits, which the generator depends on.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to bound - 1. The bound must not be 0, since the modulo divides by it; callers with
    // a possibly empty range test for that first or add one.
    std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }
    // Each call uses up one draw, so adding or removing one shifts everything generated after it
    // for the same seed.
    bool OneIn(std::uint32_t n) { return Below(n) == 0; }

private:
    std::uint64_t state_;
};

// RandomCode and main both index this with Below(6). Change those two literals together with the
// number of entries: a seventh code would never be drawn, and with five the index could run past
// the end.
constexpr std::uint32_t kProtocolCodes[] = {
    protocol::IOCTL_ATTR_OPEN_FILE,         protocol::IOCTL_ATTR_QUERY_VALUES,
    protocol::IOCTL_ATTR_UPDATE_VALUES,     protocol::IOCTL_ATTR_GET_DEFINITION,
    protocol::IOCTL_ATTR_STORE_DEFINITION,  protocol::IOCTL_ATTR_ENUM_DEFINITIONS,
};

// One to fourteen characters, never empty. The small alphabet makes short names likely to recur,
// so a query can hit a name that an earlier update stored.
std::wstring RandomName(Random& random) {
    static const wchar_t letters[] = L"abcXYZ$_09\u00e9";
    std::wstring name(1 + random.Below(14), L'a');
    // The - 1 leaves out the literal's terminating null: the array has 12 elements, so the index
    // runs from 0 to 10 and no name gets an embedded null.
    for (wchar_t& c : name) c = letters[random.Below(sizeof letters / sizeof letters[0] - 1)];
    return name;
}

// A well-formed request for `code`, for mutation to start from.
Bytes Template(Random& random, std::uint32_t code, const std::vector<std::uint32_t>& transactions) {
    // Half of the requests share one client name, which lets queries meet values written by
    // earlier updates.
    const std::wstring client = random.OneIn(2) ? L"fuzz" : RandomName(random);
    // Once ids have been handed out, three requests in four use a real one and the rest a random
    // number. The emptiness test comes first, so Below never gets 0. The ids come from the
    // driver's replies, so a seed repeats these requests exactly only if the driver hands out the
    // same ids again.
    const std::uint32_t transaction =
        !transactions.empty() && !random.OneIn(4) ? transactions[random.Below(transactions.size())]
                                                   : static_cast<std::uint32_t>(random.Next());
    RequestBag bag;
    switch (code) {
        case protocol::IOCTL_ATTR_OPEN_FILE: {
            // An open request is no bag, just the four bytes of a handle value, which need not
            // belong to an open file.
            const std::uint32_t handle = static_cast<std::uint32_t>(random.Next());
            const auto* bytes = reinterpret_cast<const unsigned char*>(&handle);
            return Bytes(bytes, bytes + 4);
        }
        case protocol::IOCTL_ATTR_QUERY_VALUES: {
            // Drawn once and kept, because the announced number of names and the names added by
            // the loop must agree in a well-formed query.
            const std::uint32_t count = random.Below(6);
            bag.String(protocol::kClientName, client)
                .Dword(protocol::kTxnId, transaction)
                .Dword(protocol::kFileHandle, random.Below(64))
                .Dword(protocol::kQueryFlags, random.Below(3))
                .Dword(protocol::kNumAttrs, count);
            for (std::uint32_t i = 0; i < count; ++i) bag.Byte(RandomName(random), 1);
            return bag.Serialized();
        }
        case protocol::IOCTL_ATTR_UPDATE_VALUES: {
            bag.String(protocol::kClientName, client)
                .Dword(protocol::kFileHandle, random.Below(64))
                .Dword(protocol::kTxnId, transaction);
            // The initialiser draws the count once, giving 0 to 5 values. One binary can reach
            // 2999 bytes, so a later query that finds it can outgrow a 2048-byte output.
            for (std::uint32_t i = random.Below(6); i > 0; --i) {
                switch (random.Below(4)) {
                    case 0: bag.Dword(RandomName(random), static_cast<std::uint32_t>(random.Next())); break;
                    case 1: bag.String(RandomName(random), std::wstring(random.Below(300), L'v')); break;
                    case 2: bag.Binary(RandomName(random), Bytes(random.Below(3000), 0x5A)); break;
                    default: bag.Byte(RandomName(random), static_cast<std::uint8_t>(random.Next())); break;
                }
            }
            // The flags go in after the values, the same order that StillWorks uses for its
            // update.
            bag.Dword(protocol::kUpdateFlags, random.Below(3));
            return bag.Serialized();
        }
        case protocol::IOCTL_ATTR_GET_DEFINITION:
            return bag.String(protocol::kAttrName, RandomName(random)).String(protocol::kClientName, client).Serialized();
        case protocol::IOCTL_ATTR_STORE_DEFINITION:
            // The numbers are drawn from small ranges and both strings for owner and client are
            // the same name. The description can be empty or reach 599 characters.
            return bag.Dword(protocol::kAttrType, random.Below(5))
                .Dword(protocol::kAttrFlags, random.Below(64))
                .Dword(protocol::kAttrPrvFlag, random.Below(3))
                .String(protocol::kAttrName, RandomName(random))
                .String(protocol::kAttrDesc, std::wstring(random.Below(600), L'd'))
                .String(protocol::kAttrOwner, client)
                .String(protocol::kAttrProvidr, RandomName(random))
                .String(protocol::kClientName, client)
                .Serialized();
        // The enumeration takes the bare UTF-16 units of the client name, with no bag around them
        // and no terminator: "fuzz" becomes 8 bytes.
        default: {
            const auto* bytes = reinterpret_cast<const unsigned char*>(client.data());
            return Bytes(bytes, bytes + client.size() * sizeof(wchar_t));
        }
    }
}

void Mutate(Random& random, Bytes& bytes) {
    // Overwrites one to eight bytes at random places. A place can be hit twice or receive the
    // value it already had, so a mutated request may still be well formed and succeed.
    for (std::uint32_t flips = 1 + random.Below(8); flips > 0 && !bytes.empty(); --flips)
        bytes[random.Below(static_cast<std::uint32_t>(bytes.size()))] = static_cast<unsigned char>(random.Next());
    // The + 1 allows every length from empty to unchanged (0 to 10 for ten bytes) and keeps the
    // bound above zero when there is nothing to cut.
    if (random.OneIn(4)) bytes.resize(random.Below(static_cast<std::uint32_t>(bytes.size()) + 1));
    // Runs after the cut, so a truncated request can be padded again. The padding is 0 to 63
    // copies of one random byte.
    if (random.OneIn(8)) bytes.resize(bytes.size() + random.Below(64), static_cast<unsigned char>(random.Next()));
}

Bytes RandomBytes(Random& random, std::uint32_t size) {
    Bytes bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random.Next());
    return bytes;
}

std::uint32_t RandomOutputSize(Random& random) {
    // The sizes crowd around the two limits that matter: the four bytes of an id, a status or a
    // needed size, and the 2048-byte reply buffer.
    static const std::uint32_t sizes[] = {0, 1, 3, 4, 5, 16, 100, 2047, 2048, 2049, 4096, 65536};
    return random.OneIn(5) ? random.Below(70000) : sizes[random.Below(sizeof sizes / sizeof sizes[0])];
}

std::uint32_t RandomCode(Random& random) {
    const std::uint32_t protocolCode = kProtocolCodes[random.Below(6)];
    std::uint32_t code = 0;
    switch (random.Below(4)) {
        // Flips bits 14 and 15 and bits 0 and 1. One pair of draws in sixteen is 0 and 0, which
        // leaves a genuine protocol code.
        case 0: code = protocolCode ^ (random.Below(4) << 14 | random.Below(4)); break;  // access and method bits
        // Functions 0x7F0 to 0x81F, on both sides of 0x800, where the range for vendor-defined
        // functions begins.
        case 1: code = protocol::ControlCode(0x7F0 + random.Below(0x30), random.Below(4)) | random.Below(4); break;
        case 2: code = static_cast<std::uint32_t>(random.Next()); break;
        default: code = protocolCode; break;
    }
    // The counter query is the test's own, not a target.
    return code == attrdrv::IOCTL_ATTRDRV_READ_COUNTERS ? code + 4 : code;
}

// Adds the requests counted per function to all others. The total check in main holds only as long
// as the counter query itself is not counted in either.
std::uint32_t Arrived(const attrdrv::Counters& c) {
    std::uint32_t sum = c.otherRequests;
    for (std::uint32_t n : c.requests) sum += n;
    return sum;
}

// After the storm, one file announced, written and read back as the library would.
bool StillWorks(HANDLE reader, HANDLE writer) {
    // The handle numbers in this check, 0xF00D here and 1 and 2 below, differ on purpose: the
    // transaction id alone ties the three requests together.
    const std::uint32_t handle = 0xF00D;
    CallResult r = Control(reader, protocol::IOCTL_ATTR_OPEN_FILE, &handle, 4, 4);
    if (!r.ok || r.returned != 4) return false;
    const std::uint32_t transaction = LoadU32(r.output);
    Bytes update = RequestBag()
                       .String(protocol::kClientName, L"fuzz-after")
                       .Dword(protocol::kFileHandle, 1)
                       .Dword(protocol::kTxnId, transaction)
                       .Dword(L"Check", 0xC0FFEE)
                       .Dword(protocol::kUpdateFlags, 0)
                       .Serialized();
    // Goes through the writer because the update's code demands write access; the reader would get
    // error 5.
    r = Control(writer, protocol::IOCTL_ATTR_UPDATE_VALUES, update, 4);
    // Two results have to be right: the call itself, and the status the driver puts into the four
    // output bytes.
    if (!r.ok || LoadU32(r.output) != 0) return false;
    Bytes query = RequestBag()
                      .String(protocol::kClientName, L"fuzz-after")
                      .Dword(protocol::kTxnId, transaction)
                      .Dword(protocol::kFileHandle, 2)
                      .Dword(protocol::kQueryFlags, 0)
                      .Dword(protocol::kNumAttrs, 1)
                      .Byte(L"Check", 1)
                      .Serialized();
    r = Control(reader, protocol::IOCTL_ATTR_QUERY_VALUES, query, 2048);
    if (!r.ok) return false;
    ReplyBag reply(r.output, r.returned);
    // The parse result is tested first, so the values are looked up only in a reply that is a
    // proper bag.
    return reply.parsed && reply.DwordOf(protocol::kReturnCode) == 0 && reply.DwordOf(L"Check") == 0xC0FFEE;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 calls; the counter comparison and the final write and read
    // still run.
    const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 5000;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20240611;
    DeviceHandle reader(kReadAccess);
    DeviceHandle writer(kReadWriteAccess);
    if (!reader.valid() || !writer.valid()) {
        std::printf("the device did not open: errors %lu, %lu\n", reader.openError(), writer.openError());
        return 1;
    }
    // Totals are compared as differences, since the driver may have served requests before.
    // Another program using the driver during the run would upset the comparison.
    attrdrv::Counters before{}, after{};
    if (!ReadCounters(reader.get(), &before)) {
        std::printf("the driver's counters could not be read\n");
        return 1;
    }

    Random random(seed);
    std::vector<std::uint32_t> transactions;
    std::map<DWORD, long> outcomes;  // 0 for success, else the error
    long refused = 0, problems = 0;
    const ULONGLONG started = GetTickCount64();
    for (long call = 0; call < calls; ++call) {
        const bool throughReader = random.OneIn(2);
        std::uint32_t code = kProtocolCodes[random.Below(6)];
        Bytes input;
        // Of ten draws, four send a well-formed request, three a mutated one, one random bytes
        // under a protocol code, and two random bytes under a code from RandomCode.
        switch (random.Below(10)) {
            case 0:
            case 1:
            case 2:
            case 3: input = Template(random, code, transactions); break;
            case 4:
            case 5:
            case 6: input = Template(random, code, transactions); Mutate(random, input); break;
            case 7: input = RandomBytes(random, random.OneIn(10) ? random.Below(70000) : random.Below(512)); break;
            default:
                code = RandomCode(random);
                input = RandomBytes(random, random.Below(256));
                break;
        }
        const std::uint32_t outputSize = RandomOutputSize(random);
        const CallResult r = Control(throughReader ? reader.get() : writer.get(), code, input, outputSize);
        outcomes[r.ok ? 0 : r.error]++;
        // Bit 2 of the required access is the write right, which the read-only handle lacks. It is
        // worked out from the final code, after RandomCode may have replaced it, so it covers
        // codes outside the protocol too.
        const bool mustBeRefused = throughReader && (protocol::RequiredAccess(code) & 2) != 0;
        if (mustBeRefused) {
            // Counts what should have been refused, whatever really happened, because the number
            // of requests expected at the driver is derived from it.
            ++refused;
            if (r.ok || r.error != 5) {
                std::printf("call %ld: code %#x through the read-only handle was not refused with 5 (ok %d, error %lu)\n",
                            call, code, r.ok, r.error);
                ++problems;
            }
        } else if (!r.ok && r.error == 5) {
            std::printf("call %ld: code %#x failed with 5 though the handle allows it\n", call, code);
            ++problems;
        }
        // A random or mutated open can succeed as well, and its id is just as real. Collected ids
        // feed Template in later rounds.
        if (r.ok && code == protocol::IOCTL_ATTR_OPEN_FILE && r.returned == 4) transactions.push_back(LoadU32(r.output));
    }
    const ULONGLONG elapsed = GetTickCount64() - started;

    // Has to come before StillWorks, whose three requests would otherwise be counted as part of
    // the run.
    if (!ReadCounters(reader.get(), &after)) {
        std::printf("the driver's counters could not be read after the run: the driver is gone\n");
        return 1;
    }
    // The subtraction is done on unsigned 32-bit values, so it stays right even if a counter
    // wrapped during the run.
    const long arrived = static_cast<long>(Arrived(after) - Arrived(before));
    // Refused calls end in the I/O manager and never reach the driver: 5000 calls with 600 refused
    // must raise the counters by exactly 4400.
    if (arrived != calls - refused) {
        std::printf("%ld requests reached the driver, expected %ld\n", arrived, calls - refused);
        ++problems;
    }
    if (!StillWorks(reader.get(), writer.get())) {
        std::printf("the driver no longer answers a plain write and read correctly\n");
        ++problems;
    }

    std::printf("%ld calls (seed %llu) in %llu ms, %ld refused by the access check, %zu transactions\n", calls,
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(elapsed), refused,
                transactions.size());
    for (const auto& [error, count] : outcomes) std::printf("  %s %lu: %ld\n", error == 0 ? "ok" : "error", error, count);
    std::printf("%s\n", problems == 0 ? "driver survived" : "PROBLEMS");
    return problems == 0 ? 0 : 1;
}
