#include "client_names.h"

#include "escaping.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#if defined(__linux__)
#include <cerrno>
#include <sys/xattr.h>
#endif

namespace attrctl {

#if defined(__linux__)
namespace {

constexpr std::string_view kPrefix = "user.attrclient.";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Upper case only: an escape with a to f makes Decode refuse the whole name.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Hex(std::string_view text, std::size_t at, std::size_t digits, unsigned* value) {
    if (at + digits > text.size()) return false;
    *value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const int digit = HexDigit(text[at + k]);
        if (digit < 0) return false;
        *value = *value * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

// The driver's escapes undone: %XX is the unit XX, %uXXXX the unit XXXX.
bool Decode(std::string_view escaped, std::string* name) {
    attrclient::text units;
    std::size_t plain = 0;
    const auto flush = [&](std::size_t end) {
        units += FromWtf8(escaped.substr(plain, end - plain));
    };
    std::size_t i = 0;
    while (i < escaped.size()) {
        if (escaped[i] != '%') {
            ++i;
            continue;
        }
        flush(i);
        unsigned value = 0;
        if (i + 1 < escaped.size() && escaped[i + 1] == 'u') {
            if (!Hex(escaped, i + 2, 4, &value)) return false;
            i += 6;
        } else {
            if (!Hex(escaped, i + 1, 2, &value)) return false;
            i += 3;
        }
        // Units are gathered before the conversion to WTF-8, so two escaped surrogate halves stand
        // side by side when ToWtf8 sees them.
        units += static_cast<attr_char16>(value);
        plain = i;
    }
    flush(escaped.size());
    *name = ToWtf8(units);
    return true;
}

}  // namespace

std::vector<std::string> ClientNamesOnFile(AttrHandle handle) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
    std::vector<std::string> names;
    // One call for the common file, whose names fit a page; the size is
    // asked only for a file with more.
    std::string list(4096, '\0');
    ssize_t got = flistxattr(fd, list.data(), list.size());
    while (got < 0 && errno == ERANGE) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size <= 0) return names;
        list.assign(static_cast<std::size_t>(size), '\0');
        got = flistxattr(fd, list.data(), list.size());
    }
    if (got <= 0) return names;
    list.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find('\0', at);
        const std::string_view attribute(list.data() + at, (end == std::string::npos ? list.size() : end) - at);
        at = end == std::string::npos ? list.size() : end + 1;
        if (attribute.substr(0, kPrefix.size()) != kPrefix) continue;
        const std::string_view rest = attribute.substr(kPrefix.size());
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) continue;  // the driver's own marker
        std::string client;
        if (Decode(rest.substr(0, dot), &client)) names.push_back(client);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

#else

std::vector<std::string> ClientNamesOnFile(AttrHandle) { return {}; }

#endif

std::vector<std::string> ClientNamesToRead(const CommandLine& line, AttrHandle handle) {
    if (line.clientGiven) return {line.client};
    std::vector<std::string> clients = ClientNamesOnFile(handle);
    if (std::find(clients.begin(), clients.end(), line.client) == clients.end()) clients.push_back(line.client);
    return clients;
}

}  // namespace attrctl
