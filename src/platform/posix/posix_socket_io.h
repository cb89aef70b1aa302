// Whole-buffer reads and writes on a stream socket, retrying on EINTR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace attrclient::platform::posix {

bool WriteAll(int fd, const void* data, std::size_t size);
// The two buffers in one send where the socket takes them whole: a reader
// then wakes once for both, not once for each.
bool WriteBoth(int fd, const void* head, std::size_t headSize, const void* tail, std::size_t tailSize);
bool ReadAll(int fd, void* data, std::size_t size);
// Reads all `headSize` bytes of `head` and, in the same receives, whatever of
// the next `tailSize` bytes has come with them into `tail` (null when
// `tailSize` is 0); *tailGot says how many did. One receive for a frame and
// its content where they come together.
bool ReadHeadAndSome(int fd, void* head, std::size_t headSize, void* tail, std::size_t tailSize,
                     std::size_t* tailGot);
// Reads and drops `size` bytes.
bool Discard(int fd, std::size_t size);

inline void PutU32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace attrclient::platform::posix
