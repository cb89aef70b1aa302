// Reads a connection's byte stream through a buffer of its own, so that a
// call's header and a small input come in with one system call, and reports a
// connection that stays silent for longer than its receive timeout.
#pragma once

#include "platform/posix/posix_quick_receive.h"

#include <cstddef>

namespace attrdriverd {

enum class ReadResult { Ok, Closed, Idle, Failed };

class SocketReader {
public:
    // A socket with a receive timeout (SO_RCVTIMEO) reports Idle when it passes.
    explicit SocketReader(int fd) : fd_(fd) {}

    // Exactly `size` bytes into `data`.
    ReadResult Read(void* data, std::size_t size);
    // Reads and drops `size` bytes.
    ReadResult Skip(std::size_t size);

private:
    // Waits for bytes and reads what has come, at most `size`, into `data`.
    ReadResult Receive(void* data, std::size_t size, std::size_t* got);

    int fd_;
    attrclient::platform::posix::QuickReceiver receiver_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    unsigned char buffer_[16384];
};

}  // namespace attrdriverd
