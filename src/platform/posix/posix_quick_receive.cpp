#include "platform/posix/posix_quick_receive.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

namespace attrclient::platform::posix {
namespace {

std::int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool NothingYet(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

}  // namespace

ssize_t QuickReceiver::Receive(int fd, msghdr* message) {
    const std::int64_t start = Now();
    if (polling_) {
        for (;;) {
            const ssize_t n = recvmsg(fd, message, MSG_DONTWAIT);
            if (!NothingYet(n)) return n;
            if (Now() - start > kPollNanoseconds) break;
            sched_yield();
        }
    }
    const ssize_t n = recvmsg(fd, message, 0);
    const int error = errno;
    // An answer that came soon after the poll gave up is still worth polling
    // for; one that kept us waiting longer is not, nor is a timeout.
    polling_ = !NothingYet(n) && Now() - start <= 2 * kPollNanoseconds;
    errno = error;
    return n;
}

}  // namespace attrclient::platform::posix
