// The bits of $QueryFlags and $UpdateFlags that the reference driver gives a
// meaning. A request with any other bit set is refused with
// STATUS_INVALID_PARAMETER, so that a caller relying on a newer bit never has
// it ignored.
#pragma once

#include <cstdint>

namespace attrclient::refdriver {

// Query: reply with every value the client name holds on the file; the names
// asked for are not looked at, so the status is 0 even when one is absent.
inline constexpr std::uint32_t kQueryAllValues = 0x1;
// Query: reply with the names of every value the client name holds on the
// file. A value set can only be read by names its reader knows, so each name
// travels as a string value under a name the reader can derive: "1", "2", ...
// Status 262 when the list stopped short. Takes precedence over kQueryAllValues.
inline constexpr std::uint32_t kQueryValueNames = 0x2;
// Query: the listing of kQueryValueNames, and beside it each value that can
// be read here under its own name, so that a caller who wants every value
// needs one request, not a listing and then a query of what it lists. A name
// made only of digits could be one of the listing's own, so its value is left
// out (ask for it by name); so is one that cannot be read here, which is
// listed all the same. A name and a value are an entry each, and the reply
// stops at the entries a request handles, with status 262. Takes precedence
// over the other two.
inline constexpr std::uint32_t kQueryNamesAndValues = 0x4;
inline constexpr std::uint32_t kKnownQueryFlags = kQueryAllValues | kQueryValueNames | kQueryNamesAndValues;

// Update: remove each value the update would otherwise write (every entry with
// its modified flag set whose name is not reserved); the values sent are ignored.
inline constexpr std::uint32_t kUpdateRemoveValues = 0x1;
inline constexpr std::uint32_t kKnownUpdateFlags = kUpdateRemoveValues;

}  // namespace attrclient::refdriver
