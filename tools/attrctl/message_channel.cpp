#include "message_channel.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace attrctl {
namespace {

bool SendAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int socket, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = recv(socket, data, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

MessageWriter& MessageWriter::Number(std::uint32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    payload_.append(bytes, 4);
    return *this;
}

MessageWriter& MessageWriter::Bytes(std::string_view bytes) {
    Number(static_cast<std::uint32_t>(bytes.size()));
    payload_.append(bytes);
    return *this;
}

bool MessageReader::Number(std::uint32_t& value) {
    if (rest_.size() < 4) return false;
    std::memcpy(&value, rest_.data(), 4);
    rest_.remove_prefix(4);
    return true;
}

bool MessageReader::Bytes(std::string& bytes) {
    std::uint32_t size = 0;
    if (!Number(size) || rest_.size() < size) return false;
    bytes.assign(rest_.data(), size);
    rest_.remove_prefix(size);
    return true;
}

bool SendMessage(int socket, const std::string& payload) {
    const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
    char header[4];
    std::memcpy(header, &size, 4);
    return SendAll(socket, header, 4) && SendAll(socket, payload.data(), payload.size());
}

bool ReceiveMessage(int socket, std::string& payload) {
    char header[4];
    if (!ReceiveAll(socket, header, 4)) return false;
    std::uint32_t size = 0;
    std::memcpy(&size, header, 4);
    payload.resize(size);
    return size == 0 || ReceiveAll(socket, payload.data(), size);
}

}  // namespace attrctl
