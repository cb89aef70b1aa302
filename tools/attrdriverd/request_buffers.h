// The memory of one connection's calls, bounded by what has arrived and by
// what the connection's user may hold: an input grows as its bytes come in,
// never to the size a header announces before they are there; room for an
// output is address space whose pages exist only once the engine writes to
// them, and is counted against the user's memory for as long as it is held.
#pragma once

#include "user_accounts.h"

#include <cstddef>
#include <cstdint>

namespace attrdriverd {

enum class Growth { Ok, NoMemory, OverBudget };

class InputBuffer {
public:
    explicit InputBuffer(ConnectionMemory& memory) : memory_(memory) {}
    ~InputBuffer();
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    // Room for at least `size` bytes, keeping what is held; what is held
    // stays when there is no memory or budget for more.
    Growth Reserve(std::size_t size);
    // Lets go of a large block once a call is done, so that one big call
    // does not pin its memory for the rest of the connection.
    void Trim();

    std::uint8_t* data() { return data_; }

private:
    void Free();

    ConnectionMemory& memory_;
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

class OutputSpace {
public:
    explicit OutputSpace(ConnectionMemory& memory) : memory_(memory) {}
    ~OutputSpace();
    OutputSpace(const OutputSpace&) = delete;
    OutputSpace& operator=(const OutputSpace&) = delete;

    // Room for `offered` bytes, or for less when the user's memory does not
    // stretch that far (never less than a small answer needs); null when
    // there is no address space for it. What an earlier call got is given back.
    std::uint8_t* Get(std::uint32_t offered);
    // The bytes Get gave room for.
    std::uint32_t capacity() const { return capacity_; }
    // The call wrote `used` bytes: only those stay counted while they are sent.
    void Used(std::uint32_t used);
    void Release();

private:
    static constexpr std::size_t kSmall = 64 * 1024;

    ConnectionMemory& memory_;
    std::uint8_t* small_ = nullptr;
    std::uint8_t* mapped_ = nullptr;
    std::size_t mappedSize_ = 0;
    std::size_t charged_ = 0;
    std::uint32_t capacity_ = 0;
};

}  // namespace attrdriverd
