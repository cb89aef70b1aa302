// Fuzz target for the bag reader. Whatever it accepts (wholly or in part) is
// read back through every operation, written out again and read a second
// time: the second bag must be the same, and since every entry has one
// encoding only, the entries written must be the very bytes that were read.
#include "bag/name_bag.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace attrclient;

// One entry as the bag's operations show it.
struct Seen {
    std::vector<char16> name;
    std::int32_t type = 0;
    bool modified = false;
    std::uint32_t size = 0;
    std::uint64_t scalar = 0;
    std::vector<unsigned char> bytes;
    std::vector<char16> text;

    bool operator==(const Seen&) const = default;
};

// Reads one entry through the getters that fit its type and through those that must refuse it. The
// units are copied out first, since the caller's walk reuses the same buffer for the next name.
// Length counts bytes, so a Length of 6 gives three units.
Seen ReadEntry(NameBag& bag, const CountedString& name) {
    Seen seen;
    seen.name.assign(name.Buffer, name.Buffer + name.Length / sizeof(char16));
    FUZZ_CHECK(bag.Exists(&name));
    FUZZ_CHECK(bag.GetType(&name, &seen.type) == kOk);
    // Starts at a value that the range check below rules out, so a GetValueType that returns kOk
    // without storing anything cannot pass.
    std::int32_t again = -1;
    FUZZ_CHECK(bag.GetValueType(&name, &again) == kOk && again == seen.type);
    FUZZ_CHECK(seen.type >= 0 && seen.type <= 127);
    seen.modified = bag.IsModified(&name);
    FUZZ_CHECK(bag.GetValueSize(&name, &seen.size) == kOk);
    std::uint32_t dword = 0;
    std::uint64_t qword = 0;
    std::uint8_t byte = 0;
    const ResultCode dwordRead = bag.GetDword(&name, &dword);
    const ResultCode qwordRead = bag.GetQword(&name, &qword);
    const ResultCode byteRead = bag.GetByte(&name, &byte);
    // Each scalar getter gives kOk for one type alone: 0 for dword, 3 for qword, 4 for byte. When
    // it fails, it must be with kTypeMismatch.
    FUZZ_CHECK((dwordRead == kOk) == (seen.type == 0) && (Failed(dwordRead) ? dwordRead == kTypeMismatch : true));
    FUZZ_CHECK((qwordRead == kOk) == (seen.type == 3) && (Failed(qwordRead) ? qwordRead == kTypeMismatch : true));
    FUZZ_CHECK((byteRead == kOk) == (seen.type == 4) && (Failed(byteRead) ? byteRead == kTypeMismatch : true));
    if (seen.type == 0) seen.scalar = dword;
    if (seen.type == 3) seen.scalar = qword;
    if (seen.type == 4) seen.scalar = byte;

    // Types 1 and 2 share one size protocol: ask without a buffer, try one byte too few, then read
    // with a byte to spare. The getter that does not fit the type must refuse at the first
    // question.
    for (const std::int32_t blobType : {1, 2}) {
        auto read = [&](void* buffer, std::uint32_t* size) {
            return blobType == 1 ? bag.GetString(&name, buffer, size) : bag.GetBinary(&name, buffer, size);
        };
        std::uint32_t size = 0;
        const ResultCode asked = read(nullptr, &size);
        if (seen.type != blobType) {
            FUZZ_CHECK(asked == kTypeMismatch);
            continue;
        }
        FUZZ_CHECK(size == seen.size && size <= kMaxBagValueBytes);
        FUZZ_CHECK(asked == (size == 0 ? kOk : kMoreData));
        // One byte more than the value, all 0xEE. For a value of 5 bytes the buffer has 6, and
        // index 5 must still hold 0xEE after the read.
        seen.bytes.assign(size + 1, 0xEE);
        if (size != 0) {
            // An empty value is skipped, because size - 1 would wrap round to 0xFFFFFFFF.
            std::uint32_t tooSmall = size - 1;
            FUZZ_CHECK(read(seen.bytes.data(), &tooSmall) == kMoreData && tooSmall == size);
            FUZZ_CHECK(seen.bytes[0] == 0xEE);
        }
        std::uint32_t room = size + 1;
        FUZZ_CHECK(read(seen.bytes.data(), &room) == kOk && room == size);
        FUZZ_CHECK(seen.bytes[size] == 0xEE);
        seen.bytes.resize(size);
    }

    Text text;
    const ResultCode textRead = bag.GetStringText(&name, text);
    FUZZ_CHECK((textRead == kOk) == (seen.type == 1));
    if (textRead == kOk) {
        // The halving drops an odd last byte: a value of 7 bytes gives 3 units, and 6 bytes are
        // compared.
        FUZZ_CHECK(text.size() == seen.size / 2 && text.c_str()[text.size()] == 0);
        FUZZ_CHECK(std::memcmp(text.c_str(), seen.bytes.data(), text.size() * sizeof(char16)) == 0);
        seen.text.assign(text.c_str(), text.c_str() + text.size());
    }
    return seen;
}

// The entries that enumeration reaches. A repeated name sends NextName back to
// its first entry, so the walk stops after Count names.
std::vector<Seen> ReadEveryEntry(NameBag& bag) {
    std::vector<Seen> entries;
    char16 units[kMaxBagNameBytes / sizeof(char16)];
    CountedString name{0, sizeof units, units};
    FUZZ_CHECK(bag.MaxNameLength() <= kMaxBagNameBytes);
    ResultCode r = bag.FirstName(&name);
    while (r == kOk && entries.size() < bag.Count()) {
        entries.push_back(ReadEntry(bag, name));
        r = bag.NextName(&name, &name);
    }
    FUZZ_CHECK(r == kOk || r == kNoMoreItems);
    if (bag.Count() == 0) FUZZ_CHECK(r == kNoMoreItems && entries.empty());
    return entries;
}

std::uint32_t Le32(const unsigned char* bytes) {
    // The top byte is widened to unsigned before its shift, because 0x80 or more moved up 24 bits
    // does not fit a signed int.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::vector<unsigned char> Write(NameBag& bag) {
    // The size covers a 16-byte header and the entries, so an empty bag takes exactly 16 bytes and
    // its last header field is 0.
    const std::uint32_t size = bag.SerializedSize();
    FUZZ_CHECK(size >= 16);
    std::vector<unsigned char> out(size);
    FUZZ_CHECK(bag.Serialize(out.data(), size - 1) == kMoreData);
    FUZZ_CHECK(bag.Serialize(out.data(), size) == kOk);
    FUZZ_CHECK(Le32(&out[0]) == 0x6761626E && Le32(&out[4]) == bag.Count());
    FUZZ_CHECK(Le32(&out[8]) == bag.MaxItemSize() && Le32(&out[12]) == size - 16);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) return 0;
    NameBag bag;
    const ResultCode read = bag.Deserialize(data, static_cast<std::uint32_t>(size));
    if (size < 16) {
        FUZZ_CHECK(read == kInvalidArg);
        return 0;
    }
    FUZZ_CHECK(read == kOk || read == kBadFormat);
    // After kBadFormat the bag may hold fewer entries than the header announces, so the counts are
    // compared after a full read only.
    if (read == kOk) FUZZ_CHECK(bag.Count() == Le32(data + 4));

    const std::vector<Seen> seen = ReadEveryEntry(bag);
    const std::vector<unsigned char> written = Write(bag);
    // The entries read are written back as the very bytes they came from.
    FUZZ_CHECK(written.size() <= size);
    // The header is left out, as its totals can differ from the input's when only leading entries
    // were accepted. For the same reason the written bytes may be shorter than the input.
    FUZZ_CHECK(std::memcmp(written.data() + 16, data + 16, written.size() - 16) == 0);

    NameBag second;
    FUZZ_CHECK(second.Deserialize(written.data(), static_cast<std::uint32_t>(written.size())) == kOk);
    FUZZ_CHECK(second.Count() == bag.Count() && second.MaxItemSize() == bag.MaxItemSize());
    FUZZ_CHECK(ReadEveryEntry(second) == seen);
    FUZZ_CHECK(Write(second) == written);
    return 0;
}
