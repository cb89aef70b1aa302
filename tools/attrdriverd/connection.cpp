#include "connection.h"

#include "peer.h"
#include "request_buffers.h"
#include "socket_reader.h"

#include "platform/posix/posix_socket_io.h"
#include "refdriver/posix/posix_driver.h"
#include "refdriver/statuses.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace attrdriverd {
namespace {

using attrclient::platform::posix::GetU32;
using attrclient::platform::posix::PutU32;
namespace refdriver = attrclient::refdriver;
namespace posix = attrclient::refdriver::posix;

constexpr std::uint32_t kKnownAccess = 3;
// What a call fails with when its user's connections hold all the memory
// they may: not enough quota.
constexpr std::uint32_t kErrorNotEnoughQuota = 1816;
// An input is taken in steps that at most double what has come so far.
constexpr std::size_t kFirstInputStep = 64 * 1024;

// Sends all parts in order, however the kernel splits them, and changes the `parts` array as it
// goes. With parts of 8 and 100 bytes and 50 sent, the first is dropped and the second moves on by
// 42, leaving 58 for the next round.
bool SendAll(int fd, iovec* parts, int count) {
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_NOSIGNAL makes a vanished client an error return here instead of a SIGPIPE that
        // would end the whole process.
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto left = static_cast<std::size_t>(sent);
        // The >= also steps over parts that are exactly used up or empty, so the loop ends when
        // nothing is left.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

// Sends the error code and byte count, then the bytes. With a count of 0 the second part is left
// out, so `bytes` may be null. The const_cast is needed because iovec has no const form; sendmsg
// only reads from it.
bool Answer(int fd, std::uint32_t error, const std::uint8_t* bytes, std::uint32_t count) {
    unsigned char header[8];
    PutU32(header, error);
    PutU32(header + 4, count);
    iovec parts[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(bytes), count}};
    return SendAll(fd, parts, count == 0 ? 1 : 2);
}

bool AnswerOpen(int fd, std::uint32_t error) {
    unsigned char answer[4];
    PutU32(answer, error);
    iovec part{answer, sizeof answer};
    return SendAll(fd, &part, 1);
}

// Words for the log. Callers pass only results other than Ok.
const char* EndOf(ReadResult result) {
    switch (result) {
        case ReadResult::Closed: return "closed by the client";
        case ReadResult::Idle: return "idle for too long";
        default: return "connection failed";
    }
}

// The answers a log reader wants to see: the daemon or the engine said no.
const char* RefusalName(std::uint32_t error) {
    switch (error) {
        case refdriver::kErrorInvalidFunction: return "unknown control code";
        case refdriver::kErrorAccessDenied: return "access denied";
        case refdriver::kErrorOutOfMemory: return "out of memory";
        case kErrorNotEnoughQuota: return "its user holds all the memory a user may";
        default: return nullptr;
    }
}

class Session {
public:
    Session(int fd, unsigned long id, const ConnectionSettings& settings, UserAccounts::Account* account)
        : fd_(fd), id_(id), log_(*settings.log), reader_(fd), memory_(*settings.accounts, account), input_(memory_),
          output_(memory_) {
        if (settings.idleTimeoutSeconds > 0) {
            // Also for sending: a client that stops reading its answers is idle too.
            const timeval timeout{settings.idleTimeoutSeconds, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        }
    }

    void Run() {
        unsigned char frame[4];
        if (const ReadResult r = reader_.Read(frame, sizeof frame); r != ReadResult::Ok) {
            log_.Write(LogLevel::Info, "connection %lu refused: no opening frame (%s)", id_, EndOf(r));
            return;
        }
        const std::uint32_t access = GetU32(frame);
        Peer peer;
        if (const int error = IdentifyPeer(fd_, &peer); error != 0) {
            log_.Write(LogLevel::Warning, "connection %lu refused: peer unknown: %s", id_, std::strerror(error));
            AnswerOpen(fd_, refdriver::kErrorAccessDenied);
            return;
        }
        posix::PeerFiles files(peer.pidfd, peer.credentials);
        if (access == 0 || (access & ~kKnownAccess) != 0) {
            Refuse(peer, refdriver::kErrorInvalidParameter, "unknown access mask");
            return;
        }
        posix::PosixDriver driver(files, &memory_);
        // The database is reached with the daemon's own credentials, before
        // this thread takes on the peer's for good.
        if (driver.OpenDatabase() != refdriver::StoreStatus::Ok)
            log_.Write(LogLevel::Warning, "connection %lu: the database cannot be opened yet", id_);
        if (NeedsPeerCredentials(peer.credentials)) {
            if (const int error = posix::ActAsPeer(peer.credentials); error != 0) {
                Refuse(peer, refdriver::kErrorAccessDenied, std::strerror(error));
                return;
            }
        }
        if (!AnswerOpen(fd_, refdriver::kErrorSuccess)) {
            log_.Write(LogLevel::Info, "connection %lu closed by the client before its answer", id_);
            return;
        }
        log_.Write(LogLevel::Info, "connection %lu opened: pid %d uid %u gid %u access %u", id_,
                   static_cast<int>(peer.pid), static_cast<unsigned>(peer.credentials.uid),
                   static_cast<unsigned>(peer.credentials.gid), static_cast<unsigned>(access));
        const ReadResult end = Serve(driver, access);
        log_.Write(LogLevel::Info, "connection %lu closed: %lu calls, %s", id_, calls_, EndOf(end));
    }

private:
    void Refuse(const Peer& peer, std::uint32_t error, const char* why) {
        log_.Write(LogLevel::Info, "connection %lu refused: pid %d uid %u: %s", id_, static_cast<int>(peer.pid),
                   static_cast<unsigned>(peer.credentials.uid), why);
        AnswerOpen(fd_, error);
    }

    // Reads an input of `size` bytes in steps, so that memory follows the
    // bytes that came rather than the size announced; *refusal gets the error
    // of an input that could not be held (its bytes are read and dropped a
    // piece at a time, to stay in step).
    ReadResult ReceiveInput(std::size_t size, std::uint32_t* refusal) {
        if (size > refdriver::kMaxRequestBytes) {
            *refusal = refdriver::kErrorInvalidParameter;
            return reader_.Skip(size);
        }
        std::size_t have = 0;
        while (have < size) {
            const std::size_t step = std::min(size - have, std::max(have, kFirstInputStep));
            if (const Growth grown = input_.Reserve(have + step); grown != Growth::Ok) {
                *refusal = grown == Growth::OverBudget ? kErrorNotEnoughQuota : refdriver::kErrorOutOfMemory;
                return reader_.Skip(size - have);
            }
            if (const ReadResult r = reader_.Read(input_.data() + have, step); r != ReadResult::Ok) return r;
            have += step;
        }
        return ReadResult::Ok;
    }

    ReadResult Serve(posix::PosixDriver& driver, std::uint32_t access) {
        for (;;) {
            unsigned char header[12];
            if (const ReadResult r = reader_.Read(header, sizeof header); r != ReadResult::Ok) return r;
            ++calls_;
            const std::uint32_t code = GetU32(header);
            const std::uint32_t inputSize = GetU32(header + 4);
            const std::uint32_t offered = GetU32(header + 8);
            std::uint32_t error = refdriver::kErrorSuccess;
            if (const ReadResult r = ReceiveInput(inputSize, &error); r != ReadResult::Ok) return r;
            std::uint32_t returned = 0;
            std::uint8_t* output = nullptr;
            if (error == refdriver::kErrorSuccess) {
                output = output_.Get(offered);
                error = output == nullptr ? refdriver::kErrorOutOfMemory : Call(driver, code, access, inputSize,
                                                                              output, offered, &returned);
            }
            if (error == refdriver::kErrorInvalidParameter && inputSize > refdriver::kMaxRequestBytes)
                log_.Write(LogLevel::Info, "connection %lu: call 0x%X refused: an input of %u bytes, more than any request",
                           id_, static_cast<unsigned>(code), static_cast<unsigned>(inputSize));
            output_.Used(returned);
            const bool sent = Answer(fd_, error, output, returned);
            output_.Release();
            input_.Trim();
            if (const char* refusal = RefusalName(error))
                log_.Write(LogLevel::Info, "connection %lu: call 0x%X (input %u, output %u) refused: %s", id_,
                           static_cast<unsigned>(code), static_cast<unsigned>(inputSize),
                           static_cast<unsigned>(offered), refusal);
            if (!sent) return ReadResult::Failed;
        }
    }

    // One call into an output of what the user's memory allowed: a reply
    // that would have fitted what the caller offered, but not that, fails
    // for want of quota rather than asking for more than was offered.
    std::uint32_t Call(posix::PosixDriver& driver, std::uint32_t code, std::uint32_t access, std::uint32_t inputSize,
                       std::uint8_t* output, std::uint32_t offered, std::uint32_t* returned) {
        const std::uint32_t capacity = output_.capacity();
        // The engine checks the code against the access of this connection
        // itself: the client's own check is not trusted.
        std::uint32_t error = driver.Handle(code, access, input_.data(), inputSize, output, capacity, returned);
        if (*returned > capacity) *returned = capacity;
        if (capacity < offered && error == refdriver::kErrorMoreData && *returned >= sizeof(std::uint32_t) &&
            GetU32(output) <= offered) {
            error = kErrorNotEnoughQuota;
            *returned = 0;
        }
        return error;
    }

    int fd_;
    unsigned long id_;
    const Log& log_;
    SocketReader reader_;
    ConnectionMemory memory_;
    InputBuffer input_;
    OutputSpace output_;
    unsigned long calls_ = 0;
};

}  // namespace

void ServeConnection(int fd, unsigned long id, const ConnectionSettings& settings, UserAccounts::Account* account) {
    Session session(fd, id, settings, account);
    session.Run();
}

void RefuseConnection(int fd, std::uint32_t error) {
    // The opening frame is taken if it is there already, so that the client
    // does not meet a closed socket while it still sends it; no waiting for it.
    unsigned char frame[4];
    [[maybe_unused]] const ssize_t taken = recv(fd, frame, sizeof frame, MSG_DONTWAIT);
    AnswerOpen(fd, error);
}

}  // namespace attrdriverd
