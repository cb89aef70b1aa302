#include "bag/name_bag.h"
#include "support/bag_test_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace attrclient {
namespace {

using testing::Bytes;
using testing::Header;
using testing::Put16;
using testing::Put32;
using testing::Put64;
using testing::PutName;
using testing::Snapshot;
using testing::TestName;

// Parses from a heap copy of exactly the given size, so that a read past the
// end is caught by the address sanitizer.
ResultCode Parse(NameBag& bag, const Bytes& bytes, std::size_t size) {
    auto exact = std::make_unique<unsigned char[]>(size == 0 ? 1 : size);
    // An empty vector may have a null `data()`, which `memcpy` must not be given even for zero
    // bytes.
    if (size != 0) std::memcpy(exact.get(), bytes.data(), size);
    return bag.Deserialize(exact.get(), static_cast<std::uint32_t>(size));
}
ResultCode Parse(NameBag& bag, const Bytes& bytes) { return Parse(bag, bytes, bytes.size()); }

const Bytes kWorkedExample = {0x6E, 0x62, 0x61, 0x67, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x0B, 0x00,
                              0x00, 0x00, 0x04, 0x00, 0x49, 0x00, 0x44, 0x00, 0x80, 0x05, 0x00, 0x00, 0x00};

TEST(WireFormat, WorkedExampleIsWrittenByteForByte) {
    NameBag bag;
    TestName id(u"ID");
    ASSERT_EQ(bag.SetDword(id, 5), kOk);
    EXPECT_EQ(bag.Count(), 1u);
    // After a Set the mark counts the value alone, 4 bytes for a dword; the name and type byte are
    // not in it.
    EXPECT_EQ(bag.MaxItemSize(), 4u);
    // 16 bytes of header, then 2 for the name length, 4 for the name, 1 for the type and 4 for the
    // value: 16 + 11 = 27.
    ASSERT_EQ(bag.SerializedSize(), 27u);
    Bytes out(27);
    ASSERT_EQ(bag.Serialize(out.data(), 27), kOk);
    EXPECT_EQ(out, kWorkedExample);
}

TEST(WireFormat, WorkedExampleIsReadBackIntoAnyBag) {
    NameBag bag;
    TestName old(u"Old"), id(u"ID");
    // An entry that the read must clear away; a null string of size 0 is a valid empty value.
    ASSERT_EQ(bag.SetString(old, nullptr, 0), kOk);
    ASSERT_EQ(Parse(bag, kWorkedExample), kOk);
    EXPECT_EQ(bag.Count(), 1u);
    EXPECT_FALSE(bag.Exists(old));
    std::uint32_t value = 0;
    ASSERT_EQ(bag.GetDword(id, &value), kOk);
    EXPECT_EQ(value, 5u);
    EXPECT_TRUE(bag.IsModified(id));
    // Reading sets the mark to the size of the whole entry, 2 + 4 + 1 + 4 = 11, where the Set of
    // the same entry gave 4.
    EXPECT_EQ(bag.MaxItemSize(), 11u);
}

// One entry of every kind, modified flags mixed, each as its own bytes.
std::vector<Bytes> EveryKindEntries() {
    // The type byte holds the kind in its low seven bits and the modified flag in 0x80, so 0x81 is
    // a modified string and 0x02 an unmodified binary. Strings and binaries carry a 16-bit length
    // before their value; the other kinds here have a fixed size or no value.
    std::vector<Bytes> entries(8);
    PutName(entries[0], u"D");
    entries[0].push_back(0x00);  // dword, flag clear
    Put32(entries[0], 0xDEADBEEF);
    PutName(entries[1], u"Str");
    entries[1].push_back(0x81);
    // The length counts bytes, not units: three units make 6.
    Put16(entries[1], 6);
    for (char16_t unit : std::u16string_view(u"abc")) Put16(entries[1], unit);
    PutName(entries[2], u"Bin");
    entries[2].push_back(0x02);
    Put16(entries[2], 3);
    entries[2].insert(entries[2].end(), {0xFF, 0x00, 0x7F});
    PutName(entries[3], u"Q");
    entries[3].push_back(0x83);
    Put64(entries[3], 0x8877665544332211);
    PutName(entries[4], u"B");
    entries[4].push_back(0x04);
    entries[4].push_back(0xAB);
    PutName(entries[5], u"");  // empty name, valueless type 5, flag set
    entries[5].push_back(0x85);
    PutName(entries[6], u"Max");
    entries[6].push_back(0x7F);  // valueless type 127, flag clear
    PutName(entries[7], u"Empty");
    entries[7].push_back(0x81);
    Put16(entries[7], 0);
    return entries;
}

// The entries above behind a header whose mark is the greatest entry size, so
// that the bytes come back unchanged from a write.
Bytes EveryKind() {
    Bytes payload;
    for (const Bytes& entry : EveryKindEntries()) payload.insert(payload.end(), entry.begin(), entry.end());
    // The sum is the `Str` entry: name length, name, type byte, value length and value, 17 bytes.
    // The next largest, `Empty`, has 15. The mark must match because a write puts out the one
    // worked out while reading, not the one read.
    Bytes bytes = Header(8, 2 + 6 + 1 + 2 + 6, static_cast<std::uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

TEST(WireFormat, EveryKindOfEntryReadsAndWritesBackUnchanged) {
    const Bytes bytes = EveryKind();
    NameBag bag;
    ASSERT_EQ(Parse(bag, bytes), kOk);
    ASSERT_EQ(bag.Count(), 8u);
    TestName d(u"D"), str(u"Str"), bin(u"Bin"), q(u"Q"), b(u"B"), empty(u""), max(u"Max"), none(u"Empty");
    std::uint32_t dword = 0;
    ASSERT_EQ(bag.GetDword(d, &dword), kOk);
    EXPECT_EQ(dword, 0xDEADBEEFu);
    EXPECT_FALSE(bag.IsModified(d));
    char16 units[3];
    // The size goes in as the room in bytes and comes back as the bytes of the value.
    std::uint32_t size = sizeof units;
    ASSERT_EQ(bag.GetString(str, units, &size), kOk);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(units[2], u'c');
    EXPECT_TRUE(bag.IsModified(str));
    unsigned char blob[3];
    size = 3;
    ASSERT_EQ(bag.GetBinary(bin, blob, &size), kOk);
    EXPECT_EQ(blob[2], 0x7F);
    std::uint64_t qword = 0;
    ASSERT_EQ(bag.GetQword(q, &qword), kOk);
    EXPECT_EQ(qword, 0x8877665544332211u);
    std::uint8_t byte = 0;
    ASSERT_EQ(bag.GetByte(b, &byte), kOk);
    EXPECT_EQ(byte, 0xAB);
    std::int32_t type = 0;
    ASSERT_EQ(bag.GetType(empty, &type), kOk);
    EXPECT_EQ(type, 5);
    EXPECT_TRUE(bag.IsModified(empty));
    ASSERT_EQ(bag.GetType(max, &type), kOk);
    EXPECT_EQ(type, 127);
    // A valueless entry has a type and a size of 0, but a typed read refuses it rather than giving
    // a zero.
    EXPECT_EQ(bag.GetDword(max, &dword), kTypeMismatch);
    ASSERT_EQ(bag.GetValueSize(max, &size), kOk);
    EXPECT_EQ(size, 0u);
    size = 0;
    EXPECT_EQ(bag.GetString(none, nullptr, &size), kOk);
    EXPECT_EQ(size, 0u);

    EXPECT_EQ(bag.SerializedSize(), bytes.size());
    EXPECT_EQ(Snapshot(bag), bytes);
}

TEST(WireFormat, EmptyBagIsAHeaderAlone) {
    NameBag bag;
    EXPECT_EQ(bag.SerializedSize(), 16u);
    const Bytes bytes = Snapshot(bag);
    EXPECT_EQ(bytes, Header(0, 0, 0));
    TestName a(u"A");
    // Gives the bag an entry and a mark of 4, so that the zeros below can only come from the read.
    ASSERT_EQ(bag.SetDword(a, 1), kOk);
    ASSERT_EQ(Parse(bag, bytes), kOk);
    EXPECT_EQ(bag.Count(), 0u);
    EXPECT_EQ(bag.MaxItemSize(), 0u);
}

TEST(WireFormat, SerializeChecksTheBufferBeforeWriting) {
    NameBag bag;
    TestName id(u"ID");
    ASSERT_EQ(bag.SetDword(id, 5), kOk);
    // A null buffer or a size of 0 is a bad argument; a size that is merely too small asks for
    // more. 26 is one byte short, and 16 would hold the header, yet neither may leave a partial
    // write.
    struct Case {
        bool nullBuffer;
        std::uint32_t size;
        ResultCode expected;
    } cases[] = {{false, 0, kInvalidArg}, {true, 27, kInvalidArg}, {false, 26, kMoreData},
                 {false, 16, kMoreData},  {false, 27, kOk},         {false, 40, kOk}};
    for (const Case& c : cases) {
        Bytes out(40, 0xEE);
        EXPECT_EQ(bag.Serialize(c.nullBuffer ? nullptr : out.data(), c.size), c.expected) << c.size;
        if (c.expected == kOk) {
            EXPECT_TRUE(std::equal(kWorkedExample.begin(), kWorkedExample.end(), out.begin()));
            EXPECT_EQ(out[27], 0xEE) << "bytes after the bag are left as they were";
        } else {
            EXPECT_EQ(out, Bytes(40, 0xEE)) << "nothing written for size " << c.size;
        }
    }
}

TEST(WireFormat, ShortOrNullBufferLeavesTheBagUntouched) {
    NameBag bag;
    TestName a(u"A");
    ASSERT_EQ(bag.SetDword(a, 1), kOk);
    const Bytes before = Snapshot(bag);
    // 15 bytes cannot hold the header, so this is refused before the bag is emptied, unlike a full
    // header with a wrong first field.
    EXPECT_EQ(Parse(bag, kWorkedExample, 15), kInvalidArg);
    EXPECT_EQ(bag.Deserialize(nullptr, 27), kInvalidArg);
    EXPECT_EQ(Snapshot(bag), before);
}

// A buffer read with the result and the names of the entries that it leaves.
struct ReadCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    Bytes bytes;
    ResultCode expected;
    // The entries left in the bag, which can be fewer than the header claims.
    std::uint32_t count;
};

// Joins the two without correcting the header, so a case can state a false count or payload size.
Bytes With(Bytes header, const Bytes& entries) {
    header.insert(header.end(), entries.begin(), entries.end());
    return header;
}

Bytes DwordEntry(std::u16string_view name, std::uint8_t typeByte = 0x80) {
    Bytes out;
    PutName(out, name);
    out.push_back(typeByte);
    Put32(out, 7);
    return out;
}

// The name really has `length` bytes and a complete byte value follows, so a refusal is due to the
// length itself, not to missing bytes. 24 bytes, or 12 units, is the longest name accepted; 26 is
// too long and 3 splits a unit.
Bytes NameLengthEntry(std::uint16_t length) {
    Bytes out;
    Put16(out, length);
    out.insert(out.end(), length, 0x41);
    out.push_back(0x84);
    out.push_back(1);
    return out;
}

// A valueless entry "V" (code 5, flag set) and a dword entry "N" with its flag clear.
Bytes ValuelessThenDword() {
    Bytes out;
    PutName(out, u"V");
    out.push_back(0x85);
    const Bytes second = DwordEntry(u"N", 0x00);
    out.insert(out.end(), second.begin(), second.end());
    return With(Header(2, 0, 0), out);
}

std::vector<ReadCase> ReadCases() {
    const Bytes one = DwordEntry(u"ID");
    Bytes wrongMagic = Header(0, 0, 0);
    // Changes only the last of the four bytes, so a comparison that stopped early would accept it.
    wrongMagic[3] = 0x66;
    Bytes trailing = With(Header(1, 0, 11), one);
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    // The payload size is checked before the entries: 12 claimed with 11 present leaves none,
    // while 0 is accepted with an entry behind it. A count that is too high fails only when the
    // bytes run out, so the entry already read stays. With a count of 0 the bytes behind the
    // header are not read as entries.
    return {
        {"wrong_magic", wrongMagic, kBadFormat, 0},
        {"payload_zero_with_an_entry", With(Header(1, 0, 0), one), kOk, 1},
        {"payload_one_past_the_bytes", With(Header(1, 0, 12), one), kBadFormat, 0},
        {"payload_exact", With(Header(1, 0, 11), one), kOk, 1},
        {"name_length_0", With(Header(1, 0, 0), NameLengthEntry(0)), kOk, 1},
        {"name_length_24", With(Header(1, 0, 0), NameLengthEntry(24)), kOk, 1},
        {"name_length_26", With(Header(1, 0, 0), NameLengthEntry(26)), kBadFormat, 0},
        {"name_length_3", With(Header(1, 0, 0), NameLengthEntry(3)), kBadFormat, 0},
        {"name_length_65534", With(Header(1, 0, 0), NameLengthEntry(65534)), kBadFormat, 0},
        {"valueless_then_next_entry", ValuelessThenDword(), kOk, 2},
        {"count_two_one_present", With(Header(2, 0, 0), one), kBadFormat, 1},
        {"count_huge_one_present", With(Header(0xFFFFFFFF, 0, 0), one), kBadFormat, 1},
        {"bytes_after_last_entry", trailing, kOk, 1},
        {"count_zero_with_entries", With(Header(0, 0, 0), one), kOk, 0},
    };
}

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, ResultAndEntriesLeft) {
    const ReadCase& c = GetParam();
    NameBag bag;
    TestName old(u"Old");
    ASSERT_EQ(bag.SetDword(old, 1), kOk);
    EXPECT_EQ(Parse(bag, c.bytes), c.expected);
    EXPECT_EQ(bag.Count(), c.count);
    EXPECT_FALSE(bag.Exists(old)) << "the bag is emptied first";
}

INSTANTIATE_TEST_SUITE_P(Buffers, ReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(WireFormat, ValuelessEntryEndsAtItsTypeByte) {
    NameBag bag;
    ASSERT_EQ(Parse(bag, ValuelessThenDword()), kOk);
    TestName v(u"V"), n(u"N");
    std::int32_t type = 0;
    ASSERT_EQ(bag.GetType(v, &type), kOk);
    EXPECT_EQ(type, 5);
    EXPECT_TRUE(bag.IsModified(v));
    std::uint32_t value = 0;
    ASSERT_EQ(bag.GetDword(n, &value), kOk);
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(bag.IsModified(n));
    // The dword entry takes 9 bytes and the valueless one 5, so the second sets the mark.
    EXPECT_EQ(bag.MaxItemSize(), 2u + 2 + 1 + 4);
}

TEST(WireFormat, EveryTruncationIsRefusedWithTheWholeEntriesBeforeIt) {
    // Cut the buffer after every byte: the reader never reads past the cut
    // (the address sanitizer watches the exact-size copy) and keeps exactly
    // the entries that ended before it.
    const Bytes bytes = EveryKind();
    // Starts at 16 because anything shorter fails as a bad argument instead.
    for (std::size_t cut = 16; cut < bytes.size(); ++cut) {
        NameBag bag;
        // The header's payload size runs to the end, more than a cut buffer holds.
        EXPECT_EQ(Parse(bag, bytes, cut), kBadFormat) << "cut at " << cut;
        EXPECT_EQ(bag.Count(), 0u);
    }
    Bytes relaxed = bytes;
    relaxed[12] = relaxed[13] = relaxed[14] = relaxed[15] = 0;  // payload size 0 passes any cut
    const std::vector<Bytes> entries = EveryKindEntries();
    for (std::size_t cut = 16; cut < relaxed.size(); ++cut) {
        // Works out which entries fit before the cut. The first takes 9 bytes and ends at 25, so
        // cuts 16 to 24 leave none and a cut at 25 leaves one. Even a cut between entries is an
        // error, as the header still counts eight.
        std::uint32_t whole = 0;
        std::size_t end = 16;
        while (whole < entries.size() && end + entries[whole].size() <= cut) end += entries[whole++].size();
        NameBag bag;
        EXPECT_EQ(Parse(bag, relaxed, cut), kBadFormat) << "cut at " << cut;
        EXPECT_EQ(bag.Count(), whole) << "cut at " << cut;
        // The headers differ in count, mark and payload size, so only the bytes after the first 16
        // are compared.
        const Bytes read = Snapshot(bag);
        ASSERT_EQ(read.size(), end) << "cut at " << cut;
        EXPECT_TRUE(std::equal(read.begin() + 16, read.end(), relaxed.begin() + 16)) << "cut at " << cut;
    }
}

TEST(WireFormat, RepeatedNamesAreKeptAndTheFirstIsFound) {
    Bytes entries = DwordEntry(u"Dup");
    Bytes second;
    PutName(second, u"Dup");
    second.push_back(0x80);
    Put32(second, 99);
    entries.insert(entries.end(), second.begin(), second.end());
    const Bytes bytes = With(Header(2, 0, 0), entries);
    NameBag bag;
    ASSERT_EQ(Parse(bag, bytes), kOk);
    EXPECT_EQ(bag.Count(), 2u);
    TestName dup(u"Dup");
    std::uint32_t value = 0;
    ASSERT_EQ(bag.GetDword(dup, &value), kOk);
    EXPECT_EQ(value, 7u);
    // The 99 below proves both steps: had either the Set or the Remove acted on the second entry,
    // an 8 would be left.
    ASSERT_EQ(bag.SetDword(dup, 8), kOk);  // replaces the first
    ASSERT_EQ(bag.Remove(dup), kOk);       // removes the first
    ASSERT_EQ(bag.GetDword(dup, &value), kOk);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(bag.Count(), 1u);
}

TEST(WireFormat, MaxItemSizeAfterReadingIsTheLargestEntry) {
    NameBag source;
    TestName a(u"A"), s(u"Longer"), b(u"B");
    ASSERT_EQ(source.SetDword(a, 1), kOk);
    const char16 units[4] = {1, 2, 3, 4};
    ASSERT_EQ(source.SetString(s, units, 8), kOk);
    ASSERT_EQ(source.SetByte(b, 1), kOk);
    EXPECT_EQ(source.MaxItemSize(), 8u);
    Bytes bytes = Snapshot(source);
    bytes[8] = 0xFF;  // the reader ignores the header's mark
    NameBag bag;
    ASSERT_EQ(Parse(bag, bytes), kOk);
    // The name's 12 bytes, 5 for the two lengths and the type byte, and 8 of value: 25, where the
    // source bag's mark was 8.
    EXPECT_EQ(bag.MaxItemSize(), 12u + 5 + 8);
}

}  // namespace
}  // namespace attrclient
