// Receives on a stream socket whose peer usually answers within microseconds
// (a driver process and its client, a request each way). A thread asleep in a
// blocking receive takes longer to wake than such an answer takes to come
// (attrctl's dump of 1,000 files through attrdriverd, 2 requests a file: 5.1
// times the builtin driver's time asleep, 1.8 times polling on both sides,
// on a busy machine; attrctl_bench shows it). So a receive first polls for a short
// while, as long as the peer has lately answered within about that while; one
// that does not is waited for asleep at once, until it answers fast again.
// Each poll yields the processor: with more pollers than cores (16 clients of
// one daemon, each side polling) a poll that held its core kept the peer it
// waits for from running, and the daemon served a third of what it serves
// asleep (daemon_bench's throughput line).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

namespace attrclient::platform::posix {

class QuickReceiver {
public:
    // How long a receive polls before it sleeps.
    static constexpr std::int64_t kPollNanoseconds = 50'000;

    // recvmsg(fd, message, flags) as a blocking receive gives it, the
    // socket's receive timeout and EINTR included; polls first while polling().
    ssize_t Receive(int fd, msghdr* message);

    bool polling() const { return polling_; }

private:
    bool polling_ = true;
};

}  // namespace attrclient::platform::posix
