/*
 * Loops over send and recv, since a stream socket may move fewer bytes than asked. After false, an
 * unknown part may already have moved, so the stream can't be resumed.
 */
#include "platform/posix/posix_socket_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace attrclient::platform::posix {

bool WriteAll(int fd, const void* data, std::size_t size) {
    auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a process-ending SIGPIPE.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed while bytes were still owed.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Discard(int fd, std::size_t size) {
    unsigned char sink[512];
    while (size > 0) {
        // 1200 bytes go as 512, 512 and 176.
        std::size_t chunk = size < sizeof sink ? size : sizeof sink;
        if (!ReadAll(fd, sink, chunk)) return false;
        size -= chunk;
    }
    return true;
}

}  // namespace attrclient::platform::posix
