// Messages between attrctl and the worker processes of find: each a 32-bit
// length and that many bytes, over one end of a stream socket pair, its
// fields 32-bit numbers and length-prefixed byte strings. POSIX only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace attrctl {

class MessageWriter {
public:
    MessageWriter& Number(std::uint32_t value);
    MessageWriter& Bytes(std::string_view bytes);
    const std::string& payload() const { return payload_; }

private:
    std::string payload_;
};

class MessageReader {
public:
    explicit MessageReader(std::string_view payload) : rest_(payload) {}
    // False once the message has no such field left.
    bool Number(std::uint32_t& value);
    bool Bytes(std::string& bytes);

private:
    std::string_view rest_;
};

// False when the other end is gone (no SIGPIPE is raised for it).
bool SendMessage(int socket, const std::string& payload);
// False at the end of the stream or on a failure.
bool ReceiveMessage(int socket, std::string& payload);

}  // namespace attrctl
