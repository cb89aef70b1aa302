// Transaction ids come from the file's identity: the same file gets the same id
// in every process, from every connection and after a restart of the driver,
// and checking an id needs no table that would grow with every file ever
// announced (the protocol has no close request). An id is never 0, the value
// a file object holds before it is opened.
#pragma once

#include "refdriver/stores.h"

#include <cstdint>

namespace attrclient::refdriver {

constexpr std::uint64_t MixBits(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

constexpr std::uint32_t TransactionIdOf(const FileIdentity& identity) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    h = MixBits(h ^ identity.volume);
    h = MixBits(h ^ identity.file);
    h = MixBits(h ^ identity.guard);
    const auto id = static_cast<std::uint32_t>(h ^ (h >> 32));
    return id != 0 ? id : 1;
}

}  // namespace attrclient::refdriver
