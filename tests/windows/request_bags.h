// Bags written and read by hand for the raw driver tests, with the library's
// own bag code: a request as the protocol lays it out, a reply taken apart.
#pragma once

#include "bag/name_bag.h"
#include "raw_device.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace attrdrv::testing {

class RequestBag {
public:
    RequestBag& Dword(std::wstring_view name, std::uint32_t value);
    RequestBag& Byte(std::wstring_view name, std::uint8_t value);
    RequestBag& String(std::wstring_view name, std::wstring_view text);
    RequestBag& Binary(std::wstring_view name, const Bytes& bytes);
    Bytes Serialized();
    attrclient::NameBag& bag() { return bag_; }

private:
    attrclient::NameBag bag_;
};

// A reply parsed into a bag; `parsed` is false when the bytes are no bag.
struct ReplyBag {
    explicit ReplyBag(const Bytes& bytes, std::uint32_t size);
    bool parsed = false;
    bool Has(std::wstring_view name);
    std::uint32_t DwordOf(std::wstring_view name);  // 0xFFFFFFFF when absent
    std::wstring StringOf(std::wstring_view name);
    Bytes BinaryOf(std::wstring_view name);
    attrclient::NameBag bag;
};

}  // namespace attrdrv::testing
