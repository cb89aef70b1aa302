/*
 * Serves a scripted device over a Unix domain socket in a fresh temporary directory, and sets the
 * environment variable ATTRCLIENT_DEVICE for a scope. One thread accepts connections and gives
 * each its own worker. A connection starts with a 4-byte access word and a 4-byte answer; if that
 * answer is zero, requests follow, each passed to the handler and answered with an error, a size
 * and the bytes.
 */
#if !defined(_WIN32)

#include "support/unix_device_server.h"

#include "platform/posix/posix_socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace attrclient::testing {

// The same framing helpers as the library's side of the socket.
using platform::posix::GetU32;
using platform::posix::PutU32;
using platform::posix::ReadAll;
using platform::posix::WriteAll;

UnixDeviceServer::UnixDeviceServer(Handler handler) : handler_(std::move(handler)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/attrdev.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    dir_ = buffer.data();
    path_ = dir_ + "/device.sock";

    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0)
        std::abort();
    // Started last, when the socket is already listening, so a client can connect as soon as the
    // constructor returns.
    acceptor_ = std::thread([this] { Serve(); });
}

UnixDeviceServer::~UnixDeviceServer() {
    stopping_ = true;
    // The acceptor is joined before the workers because it appends to workers_; after that the
    // list can't change.
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    close(listener_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

std::vector<std::uint32_t> UnixDeviceServer::openAccesses() const {
    std::lock_guard<std::mutex> guard(lock_);
    return accesses_;
}

void UnixDeviceServer::Serve() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 20 ms timeout lets the loop notice stopping_ even when no client connects.
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        // The worker now owns fd and closes it on its way out.
        workers_.emplace_back([this, fd] { ServeConnection(fd); });
    }
}

void UnixDeviceServer::ServeConnection(int fd) {
    unsigned char frame[12];
    if (ReadAll(fd, frame, 4)) {
        const std::uint32_t access = GetU32(frame);
        {
            std::lock_guard<std::mutex> guard(lock_);
            accesses_.push_back(access);
        }
        unsigned char answer[4];
        // Read once, so the answer sent and the decision to go on agree even if a test changes the
        // setting meanwhile.
        const std::uint32_t openAnswer = openAnswer_;
        PutU32(answer, openAnswer);
        if (WriteAll(fd, answer, 4) && openAnswer == 0) {
            while (!stopping_) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                if (!ReadAll(fd, frame, 12)) break;
                // The word at offset 4 is the input length, which says how many bytes follow the
                // 12-byte head.
                Request request{access, GetU32(frame), {}, GetU32(frame + 8)};
                request.input.resize(GetU32(frame + 4));
                if (!request.input.empty() && !ReadAll(fd, request.input.data(), request.input.size())) break;
                // Runs on this connection's thread, so with several connections the handler can be
                // called concurrently.
                Reply reply = handler_(request);
                unsigned char head[8];
                PutU32(head, reply.error);
                PutU32(head + 4, static_cast<std::uint32_t>(reply.bytes.size()));
                if (!WriteAll(fd, head, 8) || !WriteAll(fd, reply.bytes.data(), reply.bytes.size())) break;
            }
        }
    }
    close(fd);
}

ScopedDeviceSetting::ScopedDeviceSetting(const std::string& value) {
    if (const char* old = std::getenv("ATTRCLIENT_DEVICE")) {
        had_ = true;
        // Saved before setenv, which may invalidate the pointer getenv returned.
        old_ = old;
    }
    setenv("ATTRCLIENT_DEVICE", value.c_str(), 1);
}

ScopedDeviceSetting::~ScopedDeviceSetting() {
    // had_ tells a variable that was set but empty from one that was absent.
    if (had_)
        setenv("ATTRCLIENT_DEVICE", old_.c_str(), 1);
    else
        unsetenv("ATTRCLIENT_DEVICE");
}

}  // namespace attrclient::testing

#endif
