// A reply bag written straight into the caller's output while it fits, its
// size counted either way, so that the reply-size rule needs no buffer of its
// own: a reply that does not fit fails with ERROR_MORE_DATA and that size.
// Every entry goes out with its modified flag clear: what the driver sends is
// what it holds. The writer keeps names apart only as far as its callers do.
#pragma once

#include "refdriver/units.h"

#include <cstdint>

namespace attrclient::refdriver {

class ReplyWriter {
public:
    ReplyWriter(void* output, std::uint32_t capacity)
        : out_(static_cast<unsigned char*>(output)), capacity_(output != nullptr ? capacity : 0) {}

    // Appends an entry of a dword, qword, byte (little-endian `bytes`), string or binary value.
    void Add(Units name, std::int8_t type, const void* bytes, std::uint32_t size);
    void AddDword(Units name, std::uint32_t value);

    std::uint32_t count() const { return count_; }
    // Forgets every entry added.
    void Reset();

    // Writes the header; the result is the call's system error. An output too
    // small even for the four-byte size fails with ERROR_INSUFFICIENT_BUFFER.
    std::uint32_t Finish(std::uint32_t* returned);

private:
    unsigned char* out_;
    std::uint32_t capacity_;
    std::uint64_t size_ = 16;  // the header comes first
    std::uint32_t count_ = 0;
    std::uint32_t maxItemSize_ = 0;
};

// A four-byte reply under the same rule: the transaction id of an open, the
// status of an update.
std::uint32_t WriteDwordReply(std::uint32_t value, void* output, std::uint32_t outputSize,
                              std::uint32_t* returned);

}  // namespace attrclient::refdriver
