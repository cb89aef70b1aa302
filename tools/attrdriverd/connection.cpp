#include "connection.h"

#include "platform/posix/posix_socket_io.h"
#include "refdriver/posix/posix_driver.h"
#include "refdriver/statuses.h"

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace attrdriverd {
namespace {

using attrclient::platform::posix::Discard;
using attrclient::platform::posix::GetU32;
using attrclient::platform::posix::PutU32;
using attrclient::platform::posix::ReadAll;
using attrclient::platform::posix::WriteAll;
namespace refdriver = attrclient::refdriver;

// Beyond this a request or an offered output is not taken into memory.
constexpr std::uint32_t kMaxBufferBytes = 64u << 20;
constexpr std::uint32_t kKnownAccess = 3;

bool Answer(int fd, std::uint32_t error, const std::uint8_t* bytes, std::uint32_t count) {
    unsigned char header[8];
    PutU32(header, error);
    PutU32(header + 4, count);
    return WriteAll(fd, header, sizeof header) && (count == 0 || WriteAll(fd, bytes, count));
}

// Reads a buffer of `size` bytes, or drops them when they are too many.
bool Receive(int fd, std::uint32_t size, std::vector<std::uint8_t>& bytes, bool* tooLarge) {
    *tooLarge = size > kMaxBufferBytes;
    if (*tooLarge) return Discard(fd, size);
    bytes.resize(size);
    return size == 0 || ReadAll(fd, bytes.data(), size);
}

void Serve(int fd, int pid, std::uint32_t access) {
    refdriver::posix::PosixDriver driver(pid);
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    for (;;) {
        unsigned char header[12];
        if (!ReadAll(fd, header, sizeof header)) return;  // the client closed its end
        const std::uint32_t code = GetU32(header);
        const std::uint32_t offered = GetU32(header + 8);
        bool tooLarge = false;
        if (!Receive(fd, GetU32(header + 4), input, &tooLarge)) return;
        if (tooLarge || offered > kMaxBufferBytes) {
            if (!Answer(fd, refdriver::kErrorOutOfMemory, nullptr, 0)) return;
            continue;
        }
        output.assign(offered, 0);
        std::uint32_t returned = 0;
        // The engine checks the code against the access of this connection
        // itself: the client's own check is not trusted.
        const std::uint32_t error = driver.Handle(code, access, input.data(), static_cast<std::uint32_t>(input.size()),
                                                  output.data(), offered, &returned);
        if (returned > offered) returned = offered;
        if (!Answer(fd, error, output.data(), returned)) return;
    }
}

}  // namespace

void ServeConnection(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    unsigned char frame[4];
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0 &&
        ReadAll(fd, frame, sizeof frame)) {
        const std::uint32_t access = GetU32(frame);
        const bool known = access != 0 && (access & ~kKnownAccess) == 0;
        unsigned char answer[4];
        PutU32(answer, known ? refdriver::kErrorSuccess : refdriver::kErrorInvalidParameter);
        if (WriteAll(fd, answer, sizeof answer) && known) Serve(fd, peer.pid, access);
    }
}

}  // namespace attrdriverd
