// Names of at most 24 bytes (12 UTF-16 units, the most a bag name holds):
// every one fits three 64-bit words, so loading, comparing, copying, hashing
// and fingerprinting one are a few fixed-size moves and no call. Each of
// these is written here once, for the bag, the request reader and the
// client's request writer alike.
#pragma once

#include "wire/value_types.h"
#include "platform/debug_check.h"
#include "platform/platform.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace attrclient {

inline constexpr std::uint32_t kShortNameBytes = kMaxBagNameBytes;
static_assert(kShortNameBytes <= 3 * sizeof(std::uint64_t));

// A name's bytes in three words, in order, zero beyond its length: equal
// names of equal length have equal words.
using ShortNameWords = std::uint64_t[3];

namespace short_name {

template <class T>
inline T Word(const unsigned char* at) {
    T word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// For each length in bytes, the masks that keep that many bytes of the three
// words read from a name's start.
struct WordMasks {
    std::uint64_t words[kShortNameBytes + 1][3];
};
constexpr WordMasks MakeWordMasks() {
    WordMasks masks{};
    for (std::uint32_t bytes = 0; bytes <= kShortNameBytes; ++bytes)
        for (std::uint32_t w = 0; w < 3; ++w)
            for (std::uint32_t b = 0; b < 8; ++b)
                if (8 * w + b < bytes) {
                    // Byte b of a word is byte 8w+b of the name on a little-endian machine.
                    const std::uint32_t shift = std::endian::native == std::endian::little ? 8 * b : 8 * (7 - b);
                    masks.words[bytes][w] |= std::uint64_t{0xFF} << shift;
                }
    return masks;
}
inline constexpr WordMasks kWordMasks = MakeWordMasks();

}  // namespace short_name

// Loads the `length` bytes of a name into words. `readable` says how many
// bytes from `bytes` may be read: with all 24 of them, whole words are read
// and masked, which needs no call.
inline void LoadShortName(const void* bytes, std::uint32_t length, std::size_t readable, ShortNameWords& words) {
    ATTR_DEBUG_CHECK(length <= kShortNameBytes && length <= readable);
    if (readable >= sizeof(ShortNameWords)) {
        std::memcpy(words, bytes, sizeof(ShortNameWords));
        for (std::uint32_t w = 0; w < 3; ++w) words[w] &= short_name::kWordMasks.words[length][w];
        return;
    }
    std::memset(words, 0, sizeof(ShortNameWords));
    if (length != 0) std::memcpy(words, bytes, length);
}

// The words of a literal name, at compile time.
template <std::size_t N>
constexpr void LoadShortName(const platform::char16 (&text)[N], ShortNameWords& words) {
    static_assert(N >= 1 && (N - 1) * 2 <= kShortNameBytes, "short names are at most 12 units");
    constexpr bool little = std::endian::native == std::endian::little;
    for (std::uint64_t& word : words) word = 0;
    // Unit by unit where a copy of the units would put it in the words.
    for (std::size_t i = 0; i + 1 < N; ++i)
        words[i / 4] |= std::uint64_t{text[i]} << (16 * (little ? i % 4 : 3 - i % 4));
}

// Whether two names of `length` bytes each are equal. Two or three words,
// overlapping, cover any of them. The last bytes are compared first: names
// of one bag often share their beginnings.
inline bool ShortNamesEqual(const void* a, const void* b, std::uint32_t length) {
    ATTR_DEBUG_CHECK(length <= kShortNameBytes && (length == 0 || (a != nullptr && b != nullptr)));
    using short_name::Word;
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    if (length >= 8) {
        if (Word<std::uint64_t>(x + length - 8) != Word<std::uint64_t>(y + length - 8)) return false;
        if (Word<std::uint64_t>(x) != Word<std::uint64_t>(y)) return false;
        return length <= 16 || Word<std::uint64_t>(x + 8) == Word<std::uint64_t>(y + 8);
    }
    if (length >= 4)
        return Word<std::uint32_t>(x + length - 4) == Word<std::uint32_t>(y + length - 4) &&
               Word<std::uint32_t>(x) == Word<std::uint32_t>(y);
    // Up to three bytes: the first, the middle and the last are all of them.
    return length == 0 || (x[0] == y[0] && x[length / 2] == y[length / 2] && x[length - 1] == y[length - 1]);
}

// Copies the `length` bytes of a name with fixed-size moves, overlapping,
// that read and write only those bytes.
inline void CopyShortName(void* out, const void* in, std::uint32_t length) {
    ATTR_DEBUG_CHECK(length <= kShortNameBytes);
    auto* o = static_cast<unsigned char*>(out);
    const auto* i = static_cast<const unsigned char*>(in);
    if (length >= 16) {
        std::memcpy(o, i, 16);
        std::memcpy(o + length - 8, i + length - 8, 8);
    } else if (length >= 8) {
        std::memcpy(o, i, 8);
        std::memcpy(o + length - 8, i + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(o, i, 4);
        std::memcpy(o + length - 4, i + length - 4, 4);
    } else {
        for (std::uint32_t n = 0; n < length; ++n) o[n] = i[n];
    }
}

// A hash of a name's bytes, 64 bits. The bytes are read as up to three words
// (the last one overlapping the others when the name is short of a whole
// word), which with the length fix the name; each word gets its own
// multiplier so that the products can be formed side by side. Every bit
// depends on every byte: a table may take its slot from the low bits and a
// tag from the high ones.
namespace short_name {
// The hash before its halves are folded together.
inline std::uint64_t MixedName(const void* bytes, std::uint32_t length) {
    ATTR_DEBUG_CHECK(length <= kShortNameBytes);
    const auto* p = static_cast<const unsigned char*>(bytes);
    auto load = [p](std::size_t at, std::size_t width) {
        std::uint64_t word = 0;
        std::memcpy(&word, p + at, width);
        return word;
    };
    std::uint64_t first = 0, middle = 0, last = 0;
    if (length >= 8) {
        first = load(0, 8);
        last = load(length - 8u, 8);
        if (length > 16) middle = load(8, 8);
    } else if (length >= 4) {
        first = load(0, 4);
        last = load(length - 4u, 4);
    } else if (length != 0) {
        first = p[0] | std::uint64_t{p[length / 2]} << 8 | std::uint64_t{p[length - 1]} << 16;
    }
    std::uint64_t h = (first ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
    h ^= (last ^ length) * 0x94D049BB133111EBull;
    h ^= middle * 0xD6E8FEB86659FD93ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h;
}
}  // namespace short_name

inline std::uint64_t HashShortName64(const void* bytes, std::uint32_t length) {
    const std::uint64_t h = short_name::MixedName(bytes, length);
    return h ^ (h >> 32);
}

// The same hash in 32 bits, for tables that keep it beside each name.
inline std::uint32_t HashShortName(const void* bytes, std::uint32_t length) {
    return static_cast<std::uint32_t>(short_name::MixedName(bytes, length) >> 32);
}

// A fingerprint of a name's words and its length in units, cheaper than the
// hash, for names already loaded: it differs for most names that differ, and
// equal names have equal fingerprints.
constexpr std::uint64_t ShortNameFingerprint(const ShortNameWords& words, std::uint32_t units) {
    const std::uint64_t w1 = std::rotl(words[1], 21), w2 = std::rotl(words[2], 42);
    return (words[0] ^ w1 ^ w2) + units;
}

}  // namespace attrclient
