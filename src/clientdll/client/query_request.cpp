#include "clientdll/client/query_request.h"

#include "wire/entry_writer.h"
#include "wire/key_name.h"
#include "wire/short_name.h"
#include "wire/value_types.h"
#include "bag/name_table.h"
#include "clientdll/client/value_name.h"
#include "wire/protocol.h"
#include "runtime/scratch_array.h"

#include <cstring>

namespace attrclient {
namespace {

unsigned char* WriteDword(unsigned char* at, const CountedString& key, std::uint32_t value) {
    unsigned char bytes[4];
    ByteWriter(bytes).Write<std::uint32_t>(value);
    return WriteWireEntry(at, key.Buffer, key.Length, kTypeDword, true, bytes, sizeof bytes);
}

constexpr std::uint32_t kMaxNameUnits = kMaxValueNameBytes / sizeof(char16);

// Measures a good name, reading no unit past the terminator or past the
// 13th, and hashes it; 0 for a name CheckValueName refuses.
std::uint32_t MeasureGoodName(const char16* name, std::uint32_t* hash) {
    if (name == nullptr || name[0] == protocol::kReservedPrefix) return 0;
    std::uint32_t units = 0;
    while (units <= kMaxNameUnits && name[units] != 0) ++units;
    if (units > kMaxNameUnits) return 0;
    *hash = HashShortName(name, units * sizeof(char16));
    return units;
}

// Finds the names given before through a table of their indexes.
class RepeatFinder {
public:
    // False when the memory for many names cannot be had.
    bool Prepare(std::uint32_t names) { return table_.Reset(names); }
    // Whether an earlier name equals names[index] (`units` long), which is
    // remembered when it is new. `lengths` holds the units of every earlier name.
    bool Repeats(const char16* const* names, const unsigned char* lengths, std::uint32_t index, std::uint32_t units,
                 std::uint32_t hash) {
        const auto probe = table_.Find(hash, [&](std::uint32_t other) {
            return lengths[other] == units && std::memcmp(names[other], names[index], units * sizeof(char16)) == 0;
        });
        if (probe.found) return true;
        table_.Fill(probe.slot, hash, index);
        return false;
    }

private:
    // Up to 32 names without a heap block.
    NameTable<std::uint32_t, 64> table_;
};

// Up to this many names, a name's repeats are looked for through SeenHashes:
// only a name whose hash's class was seen already is compared with the names
// before it, and no table is cleared.
constexpr std::uint32_t kMostNamesForBits = 16;

// Whether a name before names[index] (`units` long) equals it; `lengths`
// holds the units of every earlier name, 0 for a repeat.
bool RepeatsAnEarlierName(const char16* const* names, const unsigned char* lengths, std::uint32_t index,
                          std::uint32_t units) {
    for (std::uint32_t other = 0; other < index; ++other)
        if (lengths[other] == units && std::memcmp(names[other], names[index], units * sizeof(char16)) == 0)
            return true;
    return false;
}

// Measures every name, its units into `nameUnits` (0 for one that
// `isRepeat(index, units, hash)` finds given before), counting the names
// kept and adding the bytes of their entries to `payload`.
template <class IsRepeat>
ResultCode MeasureNames(const char16* const* names, std::uint32_t count, unsigned char* nameUnits,
                        std::uint32_t* kept, std::uint64_t* payload, IsRepeat isRepeat) {
    std::uint32_t keptNames = 0;
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t hash = 0;
        const std::uint32_t units = MeasureGoodName(names[i], &hash);
        if (units == 0) {
            // Refused: the rule's own code and trace.
            CountedString key;
            const ResultCode refused = CheckValueName(names[i], &key);
            return Failed(refused) ? refused : kInvalidName;
        }
        if (isRepeat(i, units, hash)) {
            nameUnits[i] = 0;
            continue;
        }
        nameUnits[i] = static_cast<unsigned char>(units);
        ++keptNames;
        bytes += WireEntryBytes(static_cast<std::uint16_t>(units * sizeof(char16)), kTypeByte, 0);
    }
    *kept = keptNames;
    *payload += bytes;
    return kOk;
}

}  // namespace

ResultCode WriteQueryRequest(const QueryRequest& request, ScratchBuffer& buffer, std::uint32_t* size) {
    using namespace protocol;
    const CountedString clientKey = KeyName(kClientName), txnKey = KeyName(kTxnId),
                        handleKey = KeyName(kFileHandle), flagsKey = KeyName(kQueryFlags),
                        countKey = KeyName(kNumAttrs);
    const std::size_t clientBytes = request.client.size() * sizeof(char16);
    if (clientBytes > kMaxBagValueBytes) return kOutOfMemory;

    // The units of each name, 0 for one given before.
    ScratchArray<unsigned char, 64> lengths;
    const bool tabled = request.count > kMostNamesForBits;
    RepeatFinder repeats;
    if (!lengths.Reserve(request.count) || (tabled && !repeats.Prepare(request.count))) return kOutOfMemory;
    // Taken once: a store of a byte could alias the array's own fields, and
    // the array's address would be asked again after each.
    unsigned char* const nameUnits = lengths.data();
    const char16* const* const names = request.names;
    const std::uint32_t count = request.count;
    std::uint32_t kept = 0;
    std::uint64_t payload = WireEntryBytes(clientKey.Length, kTypeString, static_cast<std::uint32_t>(clientBytes)) +
                            WireEntryBytes(txnKey.Length, kTypeDword, 0) +
                            WireEntryBytes(handleKey.Length, kTypeDword, 0) +
                            WireEntryBytes(flagsKey.Length, kTypeDword, 0) +
                            WireEntryBytes(countKey.Length, kTypeDword, 0);
    // One loop for each way of finding repeats, so that neither tests which.
    const ResultCode measured =
        tabled ? MeasureNames(names, count, nameUnits, &kept, &payload,
                              [&](std::uint32_t i, std::uint32_t units, std::uint32_t hash) {
                                  return repeats.Repeats(names, nameUnits, i, units, hash);
                              })
               : MeasureNames(names, count, nameUnits, &kept, &payload,
                              [&, seen = SeenHashes{}](std::uint32_t i, std::uint32_t units,
                                                       std::uint32_t hash) mutable {
                                  return seen.TestAndSet(hash) && RepeatsAnEarlierName(names, nameUnits, i, units);
                              });
    if (Failed(measured)) return measured;

    const std::uint64_t total = kBagHeaderBytes + payload;
    if (total > UINT32_MAX || !buffer.Reserve(static_cast<std::size_t>(total))) return kOutOfMemory;
    unsigned char* at = buffer.data();
    // The largest value: the client name's bytes or a dword's four.
    WriteBagHeader(at, 5 + kept, clientBytes > 4 ? static_cast<std::uint32_t>(clientBytes) : 4,
                   static_cast<std::uint32_t>(payload));
    at += kBagHeaderBytes;
    // In the places a driver looks first, in this order.
    static_assert(kClientNamePlace == 0 && kTxnIdPlace == 1 && kFileHandlePlace == 2 && kFlagsPlace == 3 &&
                  kNumAttrsPlace == 4);
    at = WriteWireEntry(at, clientKey.Buffer, clientKey.Length, kTypeString, true, request.client.data(),
                        static_cast<std::uint32_t>(clientBytes));
    at = WriteDword(at, txnKey, request.txnId);
    at = WriteDword(at, handleKey, request.fileHandle);
    at = WriteDword(at, flagsKey, request.flags);
    at = WriteDword(at, countKey, request.count);
    const unsigned char one = 1;
    for (std::uint32_t i = 0; i < count; ++i)
        if (nameUnits[i] != 0)
            at = WriteWireEntry(at, names[i], static_cast<std::uint16_t>(nameUnits[i] * sizeof(char16)),
                                kTypeByte, true, &one, 1);
    *size = static_cast<std::uint32_t>(total);
    return kOk;
}

}  // namespace attrclient
