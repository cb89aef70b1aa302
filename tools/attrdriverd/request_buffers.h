// The memory of one connection's calls, bounded by what has arrived: an
// input grows as its bytes come in, never to the size a header announces
// before they are there; room for an output is address space whose pages
// exist only once the engine writes to them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace attrdriverd {

class InputBuffer {
public:
    InputBuffer() = default;
    ~InputBuffer();
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    // Room for at least `size` bytes, keeping what is held; false when there
    // is no memory for it (what is held stays).
    bool Reserve(std::size_t size);
    // Lets go of a large block once a call is done, so that one big call
    // does not pin its memory for the rest of the connection.
    void Trim();

    std::uint8_t* data() { return data_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

class OutputSpace {
public:
    OutputSpace() = default;
    ~OutputSpace();
    OutputSpace(const OutputSpace&) = delete;
    OutputSpace& operator=(const OutputSpace&) = delete;

    // Room for `size` bytes, or null when there is no address space for it.
    // What an earlier call got is given back.
    std::uint8_t* Get(std::uint32_t size);
    void Release();

private:
    static constexpr std::size_t kSmall = 64 * 1024;

    std::uint8_t* small_ = nullptr;
    std::uint8_t* mapped_ = nullptr;
    std::size_t mappedSize_ = 0;
};

}  // namespace attrdriverd
