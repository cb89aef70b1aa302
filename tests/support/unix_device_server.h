// A small driver process stand-in for tests: serves the Unix socket device
// protocol on a socket in a temporary folder, from a thread of the test.
//
//   open:    client sends u32 access mask; server answers u32 (0 accepts, else a system error)
//   call:    client sends u32 code, u32 input size n, u32 output size m, n bytes;
//            server answers u32 system error, u32 byte count b, b bytes
//   close:   the client closes the socket
#pragma once

#if !defined(_WIN32)

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace attrclient::testing {

class UnixDeviceServer {
public:
    struct Request {
        std::uint32_t access;  // of the connection
        std::uint32_t code;
        std::vector<std::uint8_t> input;
        std::uint32_t offered;
    };
    struct Reply {
        std::uint32_t error = 0;
        std::vector<std::uint8_t> bytes;
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit UnixDeviceServer(Handler handler);
    ~UnixDeviceServer();

    // "unix:PATH", the value for ATTRCLIENT_DEVICE.
    std::string deviceSetting() const { return "unix:" + path_; }
    const std::string& path() const { return path_; }
    // The answer to the next opens (0 accepts).
    void SetOpenAnswer(std::uint32_t answer) { openAnswer_ = answer; }

    int connections() const { return connections_.load(); }
    std::vector<std::uint32_t> openAccesses() const;

private:
    void Serve();
    void ServeConnection(int fd);

    Handler handler_;
    std::string dir_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint32_t> openAnswer_{0};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    std::vector<std::uint32_t> accesses_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// Sets ATTRCLIENT_DEVICE for a scope.
class ScopedDeviceSetting {
public:
    explicit ScopedDeviceSetting(const std::string& value);
    ~ScopedDeviceSetting();

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace attrclient::testing

#endif
