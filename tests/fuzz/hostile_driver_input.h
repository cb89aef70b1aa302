// The fuzzer's bytes, read front to back by the operations and by the device
// answers alike. Past the end every read gives 0, so any prefix of an input is
// an input too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace attrclient::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool exhausted() const { return at_ >= size_; }

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Little-endian; each read is a statement of its own, so that every
    // compiler takes the bytes in the same order.
    std::uint16_t U16() {
        const std::uint16_t low = Byte();
        const std::uint16_t high = Byte();
        return static_cast<std::uint16_t>(low | high << 8);
    }
    std::uint32_t U32() {
        const std::uint32_t low = U16();
        const std::uint32_t high = U16();
        return low | high << 16;
    }
    std::uint64_t U64() {
        const std::uint64_t low = U32();
        const std::uint64_t high = U32();
        return low | high << 32;
    }
    bool Bit() { return (Byte() & 1) != 0; }
    // A number below n (n at most 256); 0 for n of 0.
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : Byte() % n; }

    template <class T, std::size_t N>
    const T& Pick(const T (&table)[N]) {
        return table[Below(N)];
    }

    std::vector<std::uint8_t> Bytes(std::size_t count) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(count);
        for (std::size_t i = 0; i < count; ++i) bytes.push_back(Byte());
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace attrclient::fuzz
