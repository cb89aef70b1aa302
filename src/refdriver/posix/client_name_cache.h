// The attribute names of reads: a driver serves one client, or a few, whose
// part of the name is escaped again only when the client changes.
#pragma once

#include "refdriver/posix/xattr_names.h"

#include <cstdint>
#include <cstring>

namespace attrclient::refdriver::posix {

class ClientNameCache {
public:
    // Client names longer than this are escaped for every request.
    static constexpr std::uint32_t kKeptClientUnits = 64;

    // The name with the client's part of `client` set.
    AttributeName& For(Units client) {
        if (kept_ && client.count == units_ &&
            (client.count == 0 || std::memcmp(client.data, client_, client.bytes()) == 0))
            return name_;
        name_.SetClient(client);
        kept_ = client.count <= kKeptClientUnits;
        if (kept_) {
            if (client.count != 0) std::memcpy(client_, client.data, client.bytes());
            units_ = client.count;
        }
        return name_;
    }

private:
    AttributeName name_;
    char16 client_[kKeptClientUnits];
    std::uint32_t units_ = 0;
    bool kept_ = false;
};

}  // namespace attrclient::refdriver::posix
