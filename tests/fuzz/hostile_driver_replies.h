// Replies a driver could send, built from the fuzzer's bytes: bags in the wire
// format, written here by hand so that building them never touches the
// library's allocator (whose failures the fuzzer injects). Most are well formed
// with odd content; some are damaged afterwards.
#pragma once

#include "hostile_driver_input.h"

#include <attrclient/attrclient.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace attrclient::fuzz {

using Bytes = std::vector<std::uint8_t>;
using Units = std::u16string_view;

class WireBagWriter {
public:
    void Dword(Units name, std::uint32_t v) { Entry(name, 0, [&] { Put32(v); }); }
    void Qword(Units name, std::uint64_t v) { Entry(name, 3, [&] { Put32(static_cast<std::uint32_t>(v)), Put32(static_cast<std::uint32_t>(v >> 32)); }); }
    void Byte(Units name, std::uint8_t v) { Entry(name, 4, [&] { payload_.push_back(v); }); }
    void Valueless(Units name, std::uint8_t type) { Entry(name, type, [] {}); }
    void String(Units name, Units text) {
        Entry(name, 1, [&] {
            Put16(static_cast<std::uint16_t>(text.size() * 2));
            for (char16_t unit : text) Put16(unit);
        });
    }
    void Binary(Units name, const Bytes& data) {
        Entry(name, 2, [&] {
            Put16(static_cast<std::uint16_t>(data.size()));
            payload_.insert(payload_.end(), data.begin(), data.end());
        });
    }
    void modified(bool flag) { modified_ = flag; }

    Bytes Finish() const {
        Bytes out{0x6E, 0x62, 0x61, 0x67};
        auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        put32(count_);
        put32(0);
        put32(static_cast<std::uint32_t>(payload_.size()));
        out.insert(out.end(), payload_.begin(), payload_.end());
        return out;
    }

private:
    template <class Value>
    void Entry(Units name, std::uint8_t type, Value value) {
        Put16(static_cast<std::uint16_t>(name.size() * 2));
        for (char16_t unit : name) Put16(unit);
        payload_.push_back(static_cast<std::uint8_t>(type | (modified_ ? 0x80 : 0)));
        value();
        ++count_;
    }
    void Put16(std::uint16_t v) {
        payload_.push_back(static_cast<std::uint8_t>(v));
        payload_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void Put32(std::uint32_t v) { Put16(static_cast<std::uint16_t>(v)), Put16(static_cast<std::uint16_t>(v >> 16)); }

    Bytes payload_;
    std::uint32_t count_ = 0;
    bool modified_ = false;
};

// Names of values and definitions that replies carry: the ones the operations
// ask for, reserved keys, the longest name and the empty one.
inline constexpr Units kReplyNames[] = {
    u"a", u"b", u"color", u"size", u"abcdefghijkl", u"$ReturnCode", u"$TxnId", u"$FileHandle",
    u"$ClientName", u"$UpdateFlags", u"", u"A", u"color",
};

inline constexpr Units kReplyTexts[] = {
    u"", u"app", u"App", u"app2", u"ap", u"owner", u"a\\b", u"color", u"abcdefghijklm", u"$x",
};

inline constexpr std::uint32_t kStatuses[] = {0, 262, 0x105, 0xC0000001, 0x80000005, 0x10000000, 0xFFFFFFFF, 1};

// A text from the table, or up to 40 units of the input.
inline std::u16string ReplyText(FuzzInput& in) {
    if (in.Below(4) != 0) return std::u16string(in.Pick(kReplyTexts));
    std::u16string text(in.Below(41), u'x');
    for (char16_t& unit : text) unit = in.U16();
    return text;
}

inline Bytes ReplyBytes(FuzzInput& in) {
    static constexpr std::size_t kSizes[] = {0, 1, 3, 8, 16, 100, 700, 2100};
    const std::size_t size = in.Pick(kSizes);
    Bytes bytes(size);
    // Only the first bytes come from the input, so large values stay cheap.
    for (std::size_t i = 0; i < size && i < 64; ++i) bytes[i] = in.Byte();
    return bytes;
}

// Any one entry under a name of the table.
inline void AnyEntry(WireBagWriter& bag, FuzzInput& in) {
    const Units name = in.Pick(kReplyNames);
    bag.modified(in.Bit());
    switch (in.Below(7)) {
    case 0: bag.Dword(name, in.U32()); break;
    case 1: bag.String(name, ReplyText(in)); break;
    case 2: bag.Binary(name, ReplyBytes(in)); break;
    case 3: bag.Qword(name, in.U64()); break;
    case 4: bag.Byte(name, in.Byte()); break;
    default: bag.Valueless(name, static_cast<std::uint8_t>(5 + in.Below(123))); break;
    }
}

// Spoils a bag written out: cut short, a byte changed, or the entry count raised.
inline void Damage(Bytes& bytes, FuzzInput& in) {
    switch (in.Below(8)) {
    case 0:
        if (!bytes.empty()) bytes.resize(in.U16() % bytes.size());
        break;
    case 1:
        if (!bytes.empty()) {
            const std::size_t at = in.U16() % bytes.size();
            bytes[at] ^= static_cast<std::uint8_t>(1 + in.Byte() % 255);
        }
        break;
    case 2:
        if (bytes.size() >= 8) bytes[4] = static_cast<std::uint8_t>(bytes[4] + 1 + in.Below(3));
        break;
    default: break;  // most stay whole
    }
}

// A query reply: $ReturnCode (a status, missing, or of another type) among other entries.
inline Bytes QueryReply(FuzzInput& in) {
    WireBagWriter bag;
    const std::size_t before = in.Below(4);
    for (std::size_t i = 0; i < before; ++i) AnyEntry(bag, in);
    switch (in.Below(6)) {
    case 0: break;                                   // no $ReturnCode
    case 1: bag.Qword(u"$ReturnCode", 0); break;     // of another type
    default: bag.Dword(u"$ReturnCode", in.Pick(kStatuses)); break;
    }
    const std::size_t after = in.Below(6);
    for (std::size_t i = 0; i < after; ++i) AnyEntry(bag, in);
    Bytes bytes = bag.Finish();
    Damage(bytes, in);
    return bytes;
}

// A definition bag: each of the seven keys present, missing, or of another type.
inline Bytes DefinitionReply(FuzzInput& in) {
    static constexpr std::uint32_t kTypes[] = {1, 2, 3, 1, 0, 4, 7, 0xFFFFFFFF};
    static constexpr std::uint32_t kFlags[] = {0, 1, 2, 3, 8, 0x0A, 0x1F, 0x20, 0xFFFFFFFF};
    WireBagWriter bag;
    bag.modified(in.Bit());
    auto dword = [&](Units key, std::uint32_t value) {
        switch (in.Below(10)) {
        case 0: break;
        case 1: bag.String(key, u"1"); break;
        default: bag.Dword(key, value); break;
        }
    };
    auto text = [&](Units key) {
        switch (in.Below(10)) {
        case 0: break;
        case 1: bag.Dword(key, 1); break;
        default: bag.String(key, ReplyText(in)); break;
        }
    };
    dword(u"$AttrType", in.Pick(kTypes));
    dword(u"$AttrFlags", in.Pick(kFlags));
    dword(u"$AttrPrvFlag", in.U32() % 3);
    text(u"$AttrName");
    text(u"$AttrDesc");
    text(u"$AttrOwner");
    text(u"$AttrProvidr");
    if (in.Below(4) == 0) AnyEntry(bag, in);
    Bytes bytes = bag.Finish();
    Damage(bytes, in);
    return bytes;
}

// An enumeration reply: definitions as binary values, now and then one of another type.
inline Bytes EnumerationReply(FuzzInput& in) {
    static constexpr Units kNames[] = {u"color", u"size", u"a", u"abcdefghijkl", u"", u"color"};
    WireBagWriter bag;
    const std::size_t count = in.Below(6);
    for (std::size_t i = 0; i < count; ++i) {
        const Units name = in.Pick(kNames);
        switch (in.Below(8)) {
        case 0: bag.String(name, ReplyText(in)); break;
        case 1: bag.Dword(name, in.U32()); break;
        default: bag.Binary(name, DefinitionReply(in)); break;
        }
    }
    Bytes bytes = bag.Finish();
    Damage(bytes, in);
    return bytes;
}

}  // namespace attrclient::fuzz
