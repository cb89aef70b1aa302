// The short-name unit over every length a name can have, with names that
// differ in one byte at every position and bytes beyond the name that must
// not count.
#include "wire/short_name.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>

namespace attrclient {
namespace {

// A name of `length` bytes at the start of 32 readable bytes; the bytes after
// it are `filler`, which no function may take as part of the name.
struct NameBytes {
    alignas(8) std::array<unsigned char, 32> bytes;
    NameBytes(std::uint32_t length, unsigned char filler) {
        bytes.fill(filler);
        for (std::uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>('a' + i);
    }
    const unsigned char* data() const { return bytes.data(); }
};

using Words = std::array<std::uint64_t, 3>;

Words Loaded(const unsigned char* bytes, std::uint32_t length, std::size_t readable) {
    ShortNameWords words;
    LoadShortName(bytes, length, readable, words);
    return {words[0], words[1], words[2]};
}

std::uint64_t PrintOf(const Words& words, std::uint32_t units) {
    const ShortNameWords raw = {words[0], words[1], words[2]};
    return ShortNameFingerprint(raw, units);
}

TEST(ShortName, EveryLengthIsItsBytesAndNothingBeyond) {
    for (std::uint32_t length = 0; length <= kShortNameBytes; ++length) {
        SCOPED_TRACE(length);
        const NameBytes name(length, 0x00), dirty(length, 0xEE);
        // Equal whatever follows the name, by either way of loading it.
        Words expected = {0, 0, 0};
        std::memcpy(expected.data(), name.data(), length);
        EXPECT_EQ(Loaded(dirty.data(), length, 32), expected);
        EXPECT_EQ(Loaded(dirty.data(), length, length), expected);
        EXPECT_TRUE(ShortNamesEqual(name.data(), dirty.data(), length));
        EXPECT_EQ(HashShortName64(name.data(), length), HashShortName64(dirty.data(), length));
        EXPECT_EQ(PrintOf(Loaded(name.data(), length, 32), length / 2),
                  PrintOf(Loaded(dirty.data(), length, length), length / 2));

        // A copy writes the name's bytes and not one byte more.
        std::array<unsigned char, 32> copy;
        copy.fill(0x55);
        CopyShortName(copy.data(), dirty.data(), length);
        EXPECT_EQ(std::memcmp(copy.data(), name.data(), length), 0);
        for (std::size_t i = length; i < copy.size(); ++i) EXPECT_EQ(copy[i], 0x55) << "byte " << i;
    }
}

TEST(ShortName, ANameDifferingInOneByteAtAnyPlaceDiffersInEveryWay) {
    for (std::uint32_t length = 1; length <= kShortNameBytes; ++length) {
        const NameBytes name(length, 0);
        const Words words = Loaded(name.data(), length, 32);
        std::set<std::uint64_t> hashes{HashShortName64(name.data(), length)};
        std::set<std::uint32_t> shortHashes{HashShortName(name.data(), length)};
        for (std::uint32_t at = 0; at < length; ++at) {
            SCOPED_TRACE(::testing::Message() << "length " << length << ", byte " << at);
            NameBytes other = name;
            other.bytes[at] ^= 0x01;
            EXPECT_FALSE(ShortNamesEqual(name.data(), other.data(), length));
            EXPECT_NE(PrintOf(Loaded(other.data(), length, 32), length / 2), PrintOf(words, length / 2));
            hashes.insert(HashShortName64(other.data(), length));
            shortHashes.insert(HashShortName(other.data(), length));
        }
        // No two of the name and its one-byte neighbours share a hash.
        EXPECT_EQ(hashes.size(), length + 1u) << length;
        EXPECT_EQ(shortHashes.size(), length + 1u) << length;
    }
}

TEST(ShortName, LengthTellsApartNamesWhoseBytesAreAlike) {
    const NameBytes zeros(0, 0);  // all zero bytes: names of any length alike but for it
    std::set<std::uint64_t> hashes, prints;
    for (std::uint32_t length = 0; length <= kShortNameBytes; length += 2) {
        hashes.insert(HashShortName64(zeros.data(), length));
        prints.insert(PrintOf(Loaded(zeros.data(), length, 32), length / 2));
    }
    EXPECT_EQ(hashes.size(), kShortNameBytes / 2 + 1);
    EXPECT_EQ(prints.size(), kShortNameBytes / 2 + 1);
}

// What the request reader makes of the protocol's keys at compile time is
// what it makes of a request's names at run time.
template <std::size_t N>
constexpr Words Compiled(const platform::char16 (&text)[N]) {
    ShortNameWords words{};
    LoadShortName(text, words);
    return {words[0], words[1], words[2]};
}

TEST(ShortName, ALiteralLoadsAsItsUnitsDoAtRunTime) {
    static constexpr platform::char16 kTwelve[] = {'$', 'A', 't', 't', 'r', 'P', 'r', 'v', 'F', 'l', 'a', 'g', 0};
    static constexpr platform::char16 kFive[] = {'v', 'a', 'l', 'u', 'e', 0};
    static constexpr platform::char16 kNone[] = {0};
    constexpr Words twelve = Compiled(kTwelve), five = Compiled(kFive), none = Compiled(kNone);
    EXPECT_EQ(twelve, Loaded(reinterpret_cast<const unsigned char*>(kTwelve), 24, 24));
    EXPECT_EQ(five, Loaded(reinterpret_cast<const unsigned char*>(kFive), 10, 10));
    EXPECT_EQ(none, (Words{0, 0, 0}));
}

}  // namespace
}  // namespace attrclient
