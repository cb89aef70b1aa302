// The tags of a small bag's names: one byte of each name's hash, all sixteen
// compared at once, so that a lookup of a name compares only the
// entries whose tag is the name's.
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ATTR_BAG_SSE2 1
#endif

namespace attrclient::bag_tags {

inline constexpr std::uint32_t kTagCount = 16;

// The tag of a name in a small bag: the hash's top byte, which the index,
// taking the low bits, leaves unused.
inline std::uint8_t TagOf(std::uint32_t hash) { return static_cast<std::uint8_t>(hash >> 24); }

// Bit i set where tags[i] is `tag`, for all kTagCount tags. The tags need no
// alignment (an unaligned load of aligned bytes costs no more), so that the
// bag holding them needs none beyond its pointers'.
inline std::uint32_t MatchTags(const std::uint8_t* tags, std::uint8_t tag) {
#if defined(ATTR_BAG_SSE2)
    const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(static_cast<char>(tag)))));
#else
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < kTagCount; ++i) bits |= std::uint32_t{tags[i] == tag} << i;
    return bits;
#endif
}

}  // namespace attrclient::bag_tags
