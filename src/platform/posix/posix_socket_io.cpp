#include "platform/posix/posix_socket_io.h"

#include "platform/posix/posix_quick_receive.h"

#include <sys/socket.h>
#include <sys/uio.h>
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

bool WriteBoth(int fd, const void* head, std::size_t headSize, const void* tail, std::size_t tailSize) {
    iovec parts[2] = {{const_cast<void*>(head), headSize}, {const_cast<void*>(tail), tailSize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = tailSize > 0 ? 2 : 1;
    ssize_t n = 0;
    do n = sendmsg(fd, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    const auto sent = static_cast<std::size_t>(n);
    // A socket whose buffer took only part: the rest as it goes.
    if (sent < headSize)
        return WriteAll(fd, static_cast<const unsigned char*>(head) + sent, headSize - sent) &&
               (tailSize == 0 || WriteAll(fd, tail, tailSize));
    return WriteAll(fd, static_cast<const unsigned char*>(tail) + (sent - headSize), tailSize - (sent - headSize));
}

bool ReadHeadAndSome(int fd, void* head, std::size_t headSize, void* tail, std::size_t tailSize,
                     std::size_t* tailGot) {
    auto* h = static_cast<unsigned char*>(head);
    std::size_t have = 0;
    // Fresh for each answer: every answer is polled for, and a slow one
    // costs one poll's 50 us.
    QuickReceiver receiver;
    while (have < headSize) {
        iovec parts[2] = {{h + have, headSize - have}, {tail, tailSize}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = tailSize > 0 ? 2 : 1;
        const ssize_t n = receiver.Receive(fd, &message);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
    }
    *tailGot = have - headSize;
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
