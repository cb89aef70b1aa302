#include "socket_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace attrdriverd {

ReadResult SocketReader::Receive(void* data, std::size_t size, std::size_t* got) {
    for (;;) {
        // One receive per request in the usual case, polled for a moment
        // first while the client sends its next request soon after an
        // answer; the idle timeout is the socket's receive timeout.
        iovec part{data, size};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t n = receiver_.Receive(fd_, &message);
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            return ReadResult::Ok;
        }
        if (n == 0) return ReadResult::Closed;
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return ReadResult::Closed;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::Idle;
        return ReadResult::Failed;
    }
}

// After a result other than Ok, data may hold part of the bytes, already taken from the stream.
ReadResult SocketReader::Read(void* data, std::size_t size) {
    auto* out = static_cast<unsigned char*>(data);
    while (size > 0) {
        if (start_ < end_) {
            const std::size_t take = std::min(size, end_ - start_);
            std::memcpy(out, buffer_ + start_, take);
            start_ += take;
            out += take;
            size -= take;
            continue;
        }
        std::size_t got = 0;
        // Large reads go straight to their place; small ones fill the buffer.
        if (size >= sizeof buffer_) {
            // Reached only with the buffer empty, so these bytes cannot overtake buffered ones.
            if (const ReadResult r = Receive(out, size, &got); r != ReadResult::Ok) return r;
            out += got;
            size -= got;
        } else {
            // Asks for a full buffer rather than size bytes, so that what follows comes along.
            if (const ReadResult r = Receive(buffer_, sizeof buffer_, &got); r != ReadResult::Ok) return r;
            start_ = 0;
            end_ = got;
        }
    }
    return ReadResult::Ok;
}

ReadResult SocketReader::Skip(std::size_t size) {
    while (size > 0) {
        if (start_ < end_) {
            const std::size_t take = std::min(size, end_ - start_);
            start_ += take;
            size -= take;
            continue;
        }
        std::size_t got = 0;
        if (const ReadResult r = Receive(buffer_, sizeof buffer_, &got); r != ReadResult::Ok) return r;
        start_ = 0;
        end_ = got;
    }
    return ReadResult::Ok;
}

}  // namespace attrdriverd
