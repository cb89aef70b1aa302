// The name bag against its references: building, serialising and parsing a
// typical 16-entry bag and a 500-entry bag, next to memcpy of the same bytes
// plus a header, and MessagePack packing and unpacking an equivalent map.
// The "parse_taking_status" lines weigh reading a Query's reply and taking its
// status out in one pass against reading it whole and then taking the status.
// The ratio lines compare the same work: "build_serialize" builds the bag from
// the items and writes it, as MessagePack packs from the items; the
// "serialize_only" lines write a bag built beforehand.
#include "bag/name_bag.h"
#include "runtime/allocation.h"
#include "bench_ratios.h"
#include "paired_runs.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace attrclient;

// The values index kLetter in Workload, from Dword at 0 for 'D' to Binary at 3 for 'B', so a
// change of order here needs the same change there.
enum class Kind { Dword, Qword, String, Binary };

// One name and value, used to feed both the bag and MessagePack. Dword and Qword items use scalar
// and leave bytes empty; String and Binary items use bytes and leave scalar unread. BagAllocations
// relies on the empty bytes to tell which entries have no value buffer.
struct Item {
    Kind kind;
    std::string key;            // the name in UTF-8, for MessagePack
    std::vector<char16> name;   // the same name in UTF-16, for the bag
    std::uint64_t scalar = 0;
    std::vector<unsigned char> bytes;
    // A view of name, not a copy: it holds only while the item lives and its name is unchanged.
    // Lengths are in bytes, so a name of 8 units gives 16, and no terminator is counted.
    CountedString counted() const {
        const auto length = static_cast<std::uint16_t>(name.size() * sizeof(char16));
        return {length, length, const_cast<char16*>(name.data())};
    }
};

// The mix of a typical request or reply, repeated: 6 dwords, 4 qwords, 4
// strings of 20 bytes, 2 binaries of 100 bytes; names of 8 units.
std::vector<Item> Workload(std::size_t count) {
    // Item i takes the kind at i % 16. A count of 500 is 31 full rounds and 4 more dwords: 190
    // dwords, 124 qwords, 124 strings and 62 binaries.
    static const Kind kPattern[16] = {Kind::Dword,  Kind::Dword,  Kind::Dword,  Kind::Dword,
                                      Kind::Dword,  Kind::Dword,  Kind::Qword,  Kind::Qword,
                                      Kind::Qword,  Kind::Qword,  Kind::String, Kind::String,
                                      Kind::String, Kind::String, Kind::Binary, Kind::Binary};
    static const char kLetter[] = {'D', 'Q', 'S', 'B'};
    std::vector<Item> items;
    for (std::size_t i = 0; i < count; ++i) {
        Item item;
        item.kind = kPattern[i % 16];
        char key[16];
        // A letter and seven digits, so i = 10 gives "S0000010". The index keeps the names
        // distinct, and they stay at 8 characters up to i = 9999999.
        std::snprintf(key, sizeof key, "%c%07u", kLetter[static_cast<int>(item.kind)], static_cast<unsigned>(i));
        item.key = key;
        // Widening character by character is a correct conversion to UTF-16 only because the key
        // is plain ASCII.
        item.name.assign(item.key.begin(), item.key.end());
        // Multiplied modulo 2^64. For i = 1 this is 0x02468ACF13579BDE, of which a dword item
        // later keeps the low half, 0x13579BDE.
        item.scalar = 0x0123456789ABCDEFull * (i + 1);
        if (item.kind == Kind::String) {
            // Ten UTF-16 units, low byte first, without a terminator: 20 bytes. Item 10 holds
            // "klmnopqrst"; letters past 'z' start again at 'a'.
            for (int unit = 0; unit < 10; ++unit) {
                item.bytes.push_back(static_cast<unsigned char>('a' + (i + unit) % 26));
                item.bytes.push_back(0);
            }
        }
        if (item.kind == Kind::Binary) {
            // The cast keeps the low byte. Item 14 starts at 434 mod 256 = 178, climbs to 255 and
            // goes on from 0 to 21.
            for (int b = 0; b < 100; ++b) item.bytes.push_back(static_cast<unsigned char>(i * 31 + b));
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Ends the program with status 1 on failure, so no figures are printed for a broken set-up. Fill
// calls it for each entry, so its one comparison is also part of the timed build loops.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
        std::exit(1);
    }
}

// The name of a reply's status.
CountedString StatusName() {
    static char16 units[] = {'$', 'R', 'e', 't', 'u', 'r', 'n', 'C', 'o', 'd', 'e'};
    return {sizeof units, sizeof units, units};
}

// Sets every item in order. The names from Workload are distinct, so a bag that starts empty ends
// with one entry per item, which CheckEquivalence confirms after a round trip.
void Fill(NameBag& bag, const std::vector<Item>& items) {
    for (const Item& item : items) {
        const CountedString name = item.counted();
        ResultCode r = kOk;
        switch (item.kind) {
            case Kind::Dword: r = bag.SetDword(&name, static_cast<std::uint32_t>(item.scalar)); break;
            case Kind::Qword: r = bag.SetQword(&name, item.scalar); break;
            case Kind::String:
                // The size passed is in bytes, 20 for these strings, although the pointer is to
                // 16-bit units.
                r = bag.SetString(&name, reinterpret_cast<const char16*>(item.bytes.data()),
                                  static_cast<std::uint32_t>(item.bytes.size()));
                break;
            case Kind::Binary:
                r = bag.SetBinary(&name, item.bytes.data(), static_cast<std::uint32_t>(item.bytes.size()));
                break;
        }
        Check(r == kOk, "Set");
    }
}

// Builds a bag and writes it into a buffer of exactly SerializedSize bytes. The parse benchmarks
// read the result, and the memcpy reference copies it, so these work on the same bytes the bag
// writes.
std::vector<unsigned char> Serialized(const std::vector<Item>& items) {
    NameBag bag;
    Fill(bag, items);
    std::vector<unsigned char> bytes(bag.SerializedSize());
    Check(bag.Serialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == kOk, "Serialize");
    return bytes;
}

// Appends one map to the buffer, so a caller that reuses a buffer must clear it first. The map
// header carries the number of pairs and has to match the entries that follow, each a name and
// then its value.
void Pack(msgpack::sbuffer& buffer, const std::vector<Item>& items) {
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_map(static_cast<std::uint32_t>(items.size()));
    for (const Item& item : items) {
        packer.pack_str(static_cast<std::uint32_t>(item.key.size()));
        packer.pack_str_body(item.key.data(), static_cast<std::uint32_t>(item.key.size()));
        switch (item.kind) {
            case Kind::Dword: packer.pack_uint32(static_cast<std::uint32_t>(item.scalar)); break;
            case Kind::Qword: packer.pack_uint64(item.scalar); break;
            case Kind::String:
                // The UTF-16 bytes go in as they are, since the packer does not convert text; both
                // sides therefore carry the same 20 bytes per string.
                packer.pack_str(static_cast<std::uint32_t>(item.bytes.size()));
                packer.pack_str_body(reinterpret_cast<const char*>(item.bytes.data()),
                                     static_cast<std::uint32_t>(item.bytes.size()));
                break;
            case Kind::Binary:
                packer.pack_bin(static_cast<std::uint32_t>(item.bytes.size()));
                packer.pack_bin_body(reinterpret_cast<const char*>(item.bytes.data()),
                                     static_cast<std::uint32_t>(item.bytes.size()));
                break;
        }
    }
}

// --- the bag -----------------------------------------------------------------

void BM_BagBuild(benchmark::State& state) {
    const auto items = Workload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Declared inside the loop, so each iteration pays for destroying the bag as well as for
        // filling it.
        NameBag bag;
        Fill(bag, items);
        benchmark::DoNotOptimize(bag.Count());
    }
}

void BM_BagSerialize(benchmark::State& state) {
    const auto items = Workload(static_cast<std::size_t>(state.range(0)));
    NameBag bag;
    Fill(bag, items);
    // Sized once, as the bag does not change during the loop; the timed part is Serialize alone.
    std::vector<unsigned char> out(bag.SerializedSize());
    const auto size = static_cast<std::uint32_t>(out.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(bag.Serialize(out.data(), size));
        // Makes the compiler assume that the output is read, so that it cannot drop or merge the
        // writes of successive iterations.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

// One pass over the entries that reads each one and writes nothing: what any
// walk of the list costs, the floor under Serialize.
void BM_BagWalk(benchmark::State& state) {
    const auto items = Workload(static_cast<std::size_t>(state.range(0)));
    NameBag bag;
    Fill(bag, items);
    for (auto _ : state) benchmark::DoNotOptimize(bag.MaxNameLength());
}

void BM_BagParse(benchmark::State& state) {
    const auto bytes = Serialized(Workload(static_cast<std::size_t>(state.range(0))));
    const auto size = static_cast<std::uint32_t>(bytes.size());
    for (auto _ : state) {
        NameBag bag;
        // The result is consumed but not tested, which keeps a check out of the loop;
        // CheckEquivalence has parsed the same bytes for both sizes before any benchmark runs.
        benchmark::DoNotOptimize(bag.Deserialize(bytes.data(), size));
        benchmark::DoNotOptimize(bag.Count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

// A bump arena behind the allocator seam, emptied before each parse, so that
// the time left is the reader's own and not the heap's.
namespace arena {
// The 16-byte alignment of the storage and the rounding in Allocate together keep every block
// aligned to 16 bytes.
alignas(16) unsigned char storage[1 << 18];
std::size_t used = 0;
void* Allocate(std::size_t size) {
    // Rounds up to a multiple of 16: 100 becomes 112, and 16 stays 16.
    const std::size_t rounded = (size + 15) & ~std::size_t{15};
    // Compares with the space left instead of adding to used. As used never exceeds the size of
    // the storage, the subtraction cannot wrap.
    if (rounded > sizeof storage - used) return nullptr;
    void* block = storage + used;
    used += rounded;
    return block;
}
// Blocks are not given back one by one; setting used to 0 reclaims them all.
void Free(void*) {}
}  // namespace arena

void BM_BagParseArena(benchmark::State& state) {
    const auto bytes = Serialized(Workload(static_cast<std::size_t>(state.range(0))));
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Installed after the input bytes are made, so set-up does not draw on the arena, and outside
    // the loop, so that each bag is destroyed while arena::Free is still in place for the blocks
    // it got from the arena.
    platform::ScopedSystemCall<&platform::SystemCalls::Allocate> allocate(&arena::Allocate);
    platform::ScopedSystemCall<&platform::SystemCalls::Free> free(&arena::Free);
    for (auto _ : state) {
        // The bag of the previous iteration is already destroyed here, so nothing still points
        // into the storage that is about to be handed out again.
        arena::used = 0;
        NameBag bag;
        benchmark::DoNotOptimize(bag.Deserialize(bytes.data(), size));
        benchmark::DoNotOptimize(bag.Count());
    }
}

// What building a bag of the items allocates and frees, and nothing else: an
// entry each, then a buffer for each non-empty value, freed in list order as
// the bag's destructor frees them. The least that building and destroying
// the bag can cost while each entry and each value has a block of its own.
struct BagAllocations {
    struct Blocks {
        void* entry;
        void* value;
    };
    std::vector<std::size_t> valueSizes;  // 0: no buffer
    std::vector<Blocks> blocks;
    // Only the sizes are kept, so the items may be a temporary. The block table gets its full
    // length here, which keeps its own allocation out of Run.
    explicit BagAllocations(const std::vector<Item>& items) : blocks(items.size()) {
        for (const Item& item : items) valueSizes.push_back(item.bytes.size());
    }
    // For 16 items this makes 22 allocations, 16 entries and 6 values; for 500 items it makes 686,
    // 500 entries and 186 values.
    void Run() {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            blocks[i].entry = Allocate(sizeof(NameBagEntry));
            blocks[i].value = valueSizes[i] != 0 ? Allocate(valueSizes[i]) : nullptr;
        }
        // Lets the block pointers escape, so that the compiler cannot remove the allocations
        // together with the frees that follow.
        benchmark::DoNotOptimize(blocks.data());
        for (const Blocks& b : blocks) {
            Free(b.value);
            Free(b.entry);
        }
    }
};

void BM_BagAllocationsOnly(benchmark::State& state) {
    BagAllocations allocations(Workload(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) allocations.Run();
}

// --- the references ----------------------------------------------------------

// Copying the serialised entries as they are and writing a 16-byte header:
// the least any writer of these bytes can do.
void BM_MemcpyWithHeader(benchmark::State& state) {
    const auto bytes = Serialized(Workload(static_cast<std::size_t>(state.range(0))));
    std::vector<unsigned char> out(bytes.size());
    // The first 16 bytes of the serialised form are its header, which is written separately below;
    // the rest is copied unchanged.
    const std::size_t payload = bytes.size() - 16;
    std::uint32_t header[4] = {0x6761626E, static_cast<std::uint32_t>(state.range(0)), 100,
                               static_cast<std::uint32_t>(payload)};
    for (auto _ : state) {
        // Makes the compiler treat the header as unknown on each iteration, so that it is really
        // loaded and stored and not folded into constants.
        benchmark::DoNotOptimize(header);
        std::memcpy(out.data(), header, sizeof header);
        std::memcpy(out.data() + 16, bytes.data() + 16, payload);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_MsgpackPack(benchmark::State& state) {
    const auto items = Workload(static_cast<std::size_t>(state.range(0)));
    // Large enough that the buffer does not grow while timed: the 500-entry map takes at most
    // 15497 bytes.
    msgpack::sbuffer buffer(64 * 1024);
    for (auto _ : state) {
        // Resets the length and keeps the memory; without it each Pack would append another map.
        buffer.clear();
        Pack(buffer, items);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}

void BM_MsgpackUnpack(benchmark::State& state) {
    const auto items = Workload(static_cast<std::size_t>(state.range(0)));
    msgpack::sbuffer packed;
    Pack(packed, items);
    for (auto _ : state) {
        // The handle owns the unpacked objects and dies with the iteration, so releasing them is
        // timed, as destroying the bag is in BM_BagParse.
        msgpack::object_handle handle = msgpack::unpack(packed.data(), packed.size());
        benchmark::DoNotOptimize(handle.get().via.map.size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(packed.size()));
}

// The typical bag and a large one, each in repetitions.
void Sizes(benchmark::internal::Benchmark* benchmark) { attrclient::bench::Repeated(benchmark->Arg(16)->Arg(500)); }

// Each registration runs as "/16" and "/500". The ratio lines are not looked up from these names;
// they come from the pairs of Work in paired::Ratios.
BENCHMARK(BM_BagBuild)->Apply(Sizes);
BENCHMARK(BM_BagSerialize)->Apply(Sizes);
BENCHMARK(BM_BagWalk)->Apply(Sizes);
BENCHMARK(BM_BagParse)->Apply(Sizes);
BENCHMARK(BM_BagParseArena)->Apply(Sizes);
BENCHMARK(BM_BagAllocationsOnly)->Apply(Sizes);
BENCHMARK(BM_MemcpyWithHeader)->Apply(Sizes);
BENCHMARK(BM_MsgpackPack)->Apply(Sizes);
BENCHMARK(BM_MsgpackUnpack)->Apply(Sizes);

// The two sides hold the same data: the bag reads back what went in and the
// unpacked map has every key.
// A reply of `count` values with its status last, as the driver writes it.
std::vector<unsigned char> ReplyWithStatus(std::size_t count) {
    NameBag bag;
    Fill(bag, Workload(count));
    const CountedString status = StatusName();
    Check(bag.SetDword(&status, 0) == kOk, "status");
    std::vector<unsigned char> bytes(bag.SerializedSize());
    Check(bag.Serialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == kOk, "reply");
    return bytes;
}

void CheckEquivalence() {
    for (std::size_t count : {8u, 64u}) {
        const auto bytes = ReplyWithStatus(count);
        const auto size = static_cast<std::uint32_t>(bytes.size());
        const CountedString status = StatusName();
        NameBag taking, whole;
        NameBag::DwordToTake take{status};
        Check(taking.DeserializeTaking(bytes.data(), size, take) == kOk && take.result == kOk, "DeserializeTaking");
        std::uint32_t value = 1;
        Check(whole.Deserialize(bytes.data(), size) == kOk && whole.TakeDword(&status, &value) == kOk, "TakeDword");
        Check(value == take.value && taking.Count() == count && whole.Count() == count, "the same status and values");
    }
    for (std::size_t count : {16u, 500u}) {
        const auto items = Workload(count);
        const auto bytes = Serialized(items);
        NameBag bag;
        Check(bag.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == kOk, "Deserialize");
        Check(bag.Count() == count, "entry count");
        const CountedString last = items.back().counted();
        Check(bag.Exists(&last), "last entry");
        msgpack::sbuffer packed;
        Pack(packed, items);
        msgpack::object_handle handle = msgpack::unpack(packed.data(), packed.size());
        Check(handle.get().type == msgpack::type::MAP && handle.get().via.map.size == count, "msgpack map");
    }
}

namespace paired {

using attrclient::bench::PairedRatio;
using attrclient::bench::Work;

// The returned function outlives this call, so it shares ownership of its data. Copies of the Work
// use the same items and buffer, and the shared pointer leaves the buffer writable although the
// captures themselves are const.
Work BuildSerialize(std::size_t count) {
    auto items = std::make_shared<std::vector<Item>>(Workload(count));
    auto out = std::make_shared<std::vector<unsigned char>>(Serialized(*items).size());
    return [items, out](std::uint64_t iterations) {
        for (std::uint64_t i = 0; i < iterations; ++i) {
            NameBag bag;
            Fill(bag, *items);
            // SerializedSize is called for each bag, so its cost counts as part of building and
            // writing, unlike in SerializeOnly, which takes the size from its buffer.
            benchmark::DoNotOptimize(bag.Serialize(out->data(), bag.SerializedSize()));
            benchmark::ClobberMemory();
        }
    };
}

// The bag is filled once here, and the returned function only writes it, so a ratio against
// MsgpackPack leaves out the cost of building.
Work SerializeOnly(std::size_t count) {
    auto items = Workload(count);
    auto bag = std::make_shared<NameBag>();
    Fill(*bag, items);
    auto out = std::make_shared<std::vector<unsigned char>>(bag->SerializedSize());
    return [bag, out](std::uint64_t iterations) {
        const auto size = static_cast<std::uint32_t>(out->size());
        for (std::uint64_t i = 0; i < iterations; ++i) {
            benchmark::DoNotOptimize(bag->Serialize(out->data(), size));
            benchmark::ClobberMemory();
        }
    };
}

Work AllocationsOnly(std::size_t count) {
    auto allocations = std::make_shared<BagAllocations>(Workload(count));
    return [allocations](std::uint64_t iterations) {
        for (std::uint64_t i = 0; i < iterations; ++i) allocations->Run();
    };
}

Work MemcpyWithHeader(std::size_t count) {
    auto bytes = std::make_shared<std::vector<unsigned char>>(Serialized(Workload(count)));
    auto out = std::make_shared<std::vector<unsigned char>>(bytes->size());
    return [bytes, out, count](std::uint64_t iterations) {
        // Header and payload size are worked out once per call, ahead of the loop, so that they
        // are spread over all its iterations.
        const std::size_t payload = bytes->size() - 16;
        std::uint32_t header[4] = {0x6761626E, static_cast<std::uint32_t>(count), 100,
                                   static_cast<std::uint32_t>(payload)};
        for (std::uint64_t i = 0; i < iterations; ++i) {
            benchmark::DoNotOptimize(header);
            std::memcpy(out->data(), header, sizeof header);
            std::memcpy(out->data() + 16, bytes->data() + 16, payload);
            benchmark::ClobberMemory();
        }
    };
}

Work Parse(std::size_t count) {
    auto bytes = std::make_shared<std::vector<unsigned char>>(Serialized(Workload(count)));
    return [bytes](std::uint64_t iterations) {
        const auto size = static_cast<std::uint32_t>(bytes->size());
        for (std::uint64_t i = 0; i < iterations; ++i) {
            // Built and destroyed in every iteration, to match the handle that MsgpackUnpack
            // creates and releases.
            NameBag bag;
            benchmark::DoNotOptimize(bag.Deserialize(bytes->data(), size));
            benchmark::DoNotOptimize(bag.Count());
        }
    };
}

// Reads a reply and takes its status out, as a Query does: in one pass
// (DeserializeTaking), or read whole and the status then taken.
Work ParseTakingStatus(std::size_t count, bool inOnePass) {
    auto bytes = std::make_shared<std::vector<unsigned char>>(ReplyWithStatus(count));
    return [bytes, inOnePass](std::uint64_t iterations) {
        const auto size = static_cast<std::uint32_t>(bytes->size());
        const CountedString name = StatusName();
        for (std::uint64_t i = 0; i < iterations; ++i) {
            NameBag bag;
            std::uint32_t status = 1;
            if (inOnePass) {
                NameBag::DwordToTake take{name};
                benchmark::DoNotOptimize(bag.DeserializeTaking(bytes->data(), size, take));
                status = take.value;
            } else {
                benchmark::DoNotOptimize(bag.Deserialize(bytes->data(), size));
                benchmark::DoNotOptimize(bag.TakeDword(&name, &status));
            }
            benchmark::DoNotOptimize(status);
            benchmark::DoNotOptimize(bag.Count());
        }
    };
}

Work MsgpackPack(std::size_t count) {
    auto items = std::make_shared<std::vector<Item>>(Workload(count));
    auto buffer = std::make_shared<msgpack::sbuffer>(64 * 1024);
    return [items, buffer](std::uint64_t iterations) {
        for (std::uint64_t i = 0; i < iterations; ++i) {
            // Pack appends, so the buffer is emptied first; it keeps its 64 KiB and does not
            // allocate again.
            buffer->clear();
            Pack(*buffer, *items);
            benchmark::DoNotOptimize(buffer->data());
            benchmark::ClobberMemory();
        }
    };
}

Work MsgpackUnpack(std::size_t count) {
    auto packed = std::make_shared<msgpack::sbuffer>();
    Pack(*packed, Workload(count));
    return [packed](std::uint64_t iterations) {
        for (std::uint64_t i = 0; i < iterations; ++i) {
            msgpack::object_handle handle = msgpack::unpack(packed->data(), packed->size());
            benchmark::DoNotOptimize(handle.get().via.map.size);
        }
    };
}

std::vector<PairedRatio> Ratios() {
    return {
        {"build_serialize16_vs_msgpack_pack", BuildSerialize(16), MsgpackPack(16)},
        {"build_serialize500_vs_msgpack_pack", BuildSerialize(500), MsgpackPack(500)},
        {"serialize_only16_vs_msgpack_pack", SerializeOnly(16), MsgpackPack(16)},
        {"serialize_only500_vs_msgpack_pack", SerializeOnly(500), MsgpackPack(500)},
        {"serialize_only16_vs_memcpy_header", SerializeOnly(16), MemcpyWithHeader(16)},
        {"serialize_only500_vs_memcpy_header", SerializeOnly(500), MemcpyWithHeader(500)},
        // The floor under the two build lines: the bag's allocations alone.
        {"allocations_only16_vs_msgpack_pack", AllocationsOnly(16), MsgpackPack(16)},
        {"allocations_only500_vs_msgpack_pack", AllocationsOnly(500), MsgpackPack(500)},
        {"parse16_vs_msgpack_unpack", Parse(16), MsgpackUnpack(16)},
        {"parse500_vs_msgpack_unpack", Parse(500), MsgpackUnpack(500)},
        // What taking a reply's status out while reading it saves.
        {"parse_taking_status8_vs_parse_then_take", ParseTakingStatus(8, true), ParseTakingStatus(8, false)},
        {"parse_taking_status64_vs_parse_then_take", ParseTakingStatus(64, true), ParseTakingStatus(64, false)},
    };
}

}  // namespace paired

}  // namespace

int main(int argc, char** argv) {
    // Has to come first: the timed loops do not test the results of Serialize and Deserialize, and
    // a mismatch ends the program here before anything is measured.
    CheckEquivalence();
    return attrclient::bench::RunBenchmarksThenRatios(argc, argv, paired::Ratios());
}
