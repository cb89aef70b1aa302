// Identifier comparison; the identifiers themselves are in the public header.
#pragma once

#include <attrclient/attrclient.h>

#include <cstring>

namespace attrclient {

inline bool SameIdentifier(const ObjectIdentifier& a, const ObjectIdentifier& b) {
    return std::memcmp(&a, &b, sizeof(ObjectIdentifier)) == 0;
}

static_assert(sizeof(ObjectIdentifier) == 16);

}  // namespace attrclient
