// Receiving a peer's frames on a stream socket: a frame and its content read
// together however they arrive, and a receive that polls before it sleeps
// but still reports a receive timeout, and stops polling for a slow peer.
#if !defined(_WIN32)

#include "platform/posix/posix_quick_receive.h"
#include "platform/posix/posix_socket_io.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace attrclient::platform::posix {
namespace {

struct SocketPair {
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

ssize_t ReceiveByte(QuickReceiver& receiver, int fd, unsigned char* byte) {
    iovec part{byte, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    return receiver.Receive(fd, &message);
}

TEST(SocketFrames, AFrameAndItsContentAreReadHoweverTheyArrive) {
    const unsigned char sent[12] = {1, 2, 3, 4, 5, 6, 7, 8, 'a', 'b', 'c', 'd'};
    // Whole, split inside the frame, split right after it, a byte at a time.
    const std::vector<std::vector<std::size_t>> cases = {{12}, {3, 9}, {8, 4}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
    for (const auto& pieces : cases) {
        SocketPair pair;
        std::thread peer([&] {
            std::size_t at = 0;
            for (const std::size_t piece : pieces) {
                EXPECT_TRUE(WriteAll(pair.fds[1], sent + at, piece));
                at += piece;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        unsigned char head[8] = {}, tail[6] = {0, 0, 0, 0, 0x5A, 0x5A};
        std::size_t early = 99;
        ASSERT_TRUE(ReadHeadAndSome(pair.fds[0], head, sizeof head, tail, 4, &early)) << pieces.size();
        EXPECT_EQ(std::memcmp(head, sent, 8), 0) << pieces.size();
        ASSERT_LE(early, 4u) << "nothing read past the room given";
        ASSERT_TRUE(ReadAll(pair.fds[0], tail + early, 4 - early));
        EXPECT_EQ(std::memcmp(tail, sent + 8, 4), 0) << pieces.size();
        EXPECT_EQ(tail[4], 0x5A);
        peer.join();
    }
}

TEST(SocketFrames, BothBuffersGoOutInOrder) {
    SocketPair pair;
    const unsigned char head[3] = {'x', 'y', 'z'};
    std::vector<unsigned char> tail(300000, 0x33);  // more than the socket's buffer takes at once
    tail.back() = 0x44;
    std::vector<unsigned char> got(3 + tail.size());
    std::thread reader([&] { EXPECT_TRUE(ReadAll(pair.fds[0], got.data(), got.size())); });
    EXPECT_TRUE(WriteBoth(pair.fds[1], head, 3, tail.data(), tail.size()));
    reader.join();
    EXPECT_EQ(std::memcmp(got.data(), head, 3), 0);
    EXPECT_EQ(std::memcmp(got.data() + 3, tail.data(), tail.size()), 0);
    EXPECT_TRUE(WriteBoth(pair.fds[1], head, 3, nullptr, 0));
    unsigned char alone[3] = {};
    EXPECT_TRUE(ReadAll(pair.fds[0], alone, 3));
    EXPECT_EQ(std::memcmp(alone, head, 3), 0);
}

TEST(QuickReceive, TheReceiveTimeoutStillEndsAWaitForNothing) {
    SocketPair pair;
    const timeval timeout{0, 20'000};
    ASSERT_EQ(setsockopt(pair.fds[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
    QuickReceiver receiver;
    unsigned char byte = 0;
    errno = 0;
    EXPECT_EQ(ReceiveByte(receiver, pair.fds[0], &byte), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << "a poll that found nothing is no timeout; this is";
    EXPECT_FALSE(receiver.polling());
}

TEST(QuickReceive, StopsPollingForASlowPeerAndPollsAgainOnceItIsFast) {
    SocketPair pair;
    QuickReceiver receiver;
    unsigned char byte = 0;
    ASSERT_EQ(write(pair.fds[1], "a", 1), 1);
    EXPECT_EQ(ReceiveByte(receiver, pair.fds[0], &byte), 1);
    EXPECT_EQ(byte, 'a');
    EXPECT_TRUE(receiver.polling());

    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(write(pair.fds[1], "b", 1), 1);
    });
    EXPECT_EQ(ReceiveByte(receiver, pair.fds[0], &byte), 1);
    late.join();
    EXPECT_EQ(byte, 'b');
    EXPECT_FALSE(receiver.polling()) << "30 ms is far past the poll";

    ASSERT_EQ(write(pair.fds[1], "c", 1), 1);
    EXPECT_EQ(ReceiveByte(receiver, pair.fds[0], &byte), 1);
    EXPECT_EQ(byte, 'c');
    EXPECT_TRUE(receiver.polling()) << "what was there at once is worth polling for";

    close(pair.fds[1]);
    pair.fds[1] = socket(AF_UNIX, SOCK_STREAM, 0);  // closed by the pair's end, never used
    EXPECT_EQ(ReceiveByte(receiver, pair.fds[0], &byte), 0) << "the peer's close ends a poll too";
}

}  // namespace
}  // namespace attrclient::platform::posix

#endif
