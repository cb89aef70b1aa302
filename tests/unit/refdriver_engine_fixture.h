// The protocol engine over in-memory stores, with builders for the requests
// the library sends and readers for the replies.
#pragma once

#include "wire/key_name.h"
#include "bag/name_bag.h"
#include "wire/protocol.h"
#include "refdriver/driver_flags.h"
#include "refdriver/engine.h"
#include "refdriver/memory_stores.h"
#include "refdriver/statuses.h"
#include "support/bag_test_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace attrclient::refdriver::testing {

using attrclient::testing::Bytes;
using attrclient::testing::Snapshot;
using attrclient::testing::TestName;

inline constexpr std::uint32_t kReadOnly = 1;
inline constexpr std::uint32_t kReadWrite = 3;

struct Answer {
    std::uint32_t error = 0;
    Bytes bytes;
};

// One call of `driver` (the engine, or a driver around it) as the transport
// makes it. The output buffer is filled with `fill` first, and what the call
// says it returned must lie within what was offered.
template <typename Driver>
Answer CallDriver(Driver& driver, std::uint32_t code, const Bytes& input, std::uint32_t offered,
                  std::uint32_t access = kReadWrite, std::uint8_t fill = 0xCC) {
    Answer answer;
    answer.bytes.assign(offered, fill);
    std::uint32_t returned = 0xFFFFFFFF;
    answer.error = driver.Handle(code, access, input.empty() ? nullptr : input.data(),
                                 static_cast<std::uint32_t>(input.size()),
                                 offered == 0 ? nullptr : answer.bytes.data(), offered, &returned);
    EXPECT_LE(returned, offered);
    answer.bytes.resize(returned <= offered ? returned : 0);
    return answer;
}

// A u32 as the four bytes it travels as.
inline Bytes U32Bytes(std::uint32_t value) {
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// A request bag built entry by entry. Entries are written with their modified
// flag set, as the library writes them; Unmodified() clears it on all so far,
// as on entries taken from a query reply.
class Request {
public:
    Request& Dword(std::u16string_view name, std::uint32_t value) {
        TestName n(name);
        EXPECT_EQ(bag_.SetDword(n, value), kOk);
        return *this;
    }
    Request& Qword(std::u16string_view name, std::uint64_t value) {
        TestName n(name);
        EXPECT_EQ(bag_.SetQword(n, value), kOk);
        return *this;
    }
    Request& Byte(std::u16string_view name, std::uint8_t value) {
        TestName n(name);
        EXPECT_EQ(bag_.SetByte(n, value), kOk);
        return *this;
    }
    Request& String(std::u16string_view name, std::u16string_view text) {
        TestName n(name);
        EXPECT_EQ(bag_.SetString(n, reinterpret_cast<const char16*>(text.data()),
                                 static_cast<std::uint32_t>(text.size() * 2)),
                  kOk);
        return *this;
    }
    Request& Binary(std::u16string_view name, const Bytes& bytes) {
        TestName n(name);
        EXPECT_EQ(bag_.SetBinary(n, bytes.data(), static_cast<std::uint32_t>(bytes.size())), kOk);
        return *this;
    }
    Request& Remove(std::u16string_view name) {
        TestName n(name);
        bag_.Remove(n);
        return *this;
    }
    Request& Unmodified() {
        bag_.ClearModified();
        return *this;
    }
    Bytes bytes() { return Snapshot(bag_); }

private:
    // Held apart so that a request can be handed around; a bag stays where it is.
    std::unique_ptr<NameBag> owned_ = std::make_unique<NameBag>();
    NameBag& bag_ = *owned_;
};

// Appends one raw entry to a serialised bag, for what NameBag cannot write.
inline void AppendRawEntry(Bytes& bag, std::u16string_view name, std::uint8_t typeByte, const Bytes& value = {}) {
    Bytes entry;
    attrclient::testing::PutName(entry, name);
    entry.push_back(typeByte);
    entry.insert(entry.end(), value.begin(), value.end());
    std::uint32_t count = 0, payload = 0;
    std::memcpy(&count, bag.data() + 4, 4);
    std::memcpy(&payload, bag.data() + 12, 4);
    count += 1;
    payload += static_cast<std::uint32_t>(entry.size());
    std::memcpy(bag.data() + 4, &count, 4);
    std::memcpy(bag.data() + 12, &payload, 4);
    bag.insert(bag.end(), entry.begin(), entry.end());
}

// A reply bag read back, with typed lookups that fail the test when absent.
class ReplyBag {
public:
    explicit ReplyBag(const Bytes& bytes) {
        parsed_ = bytes.empty() ? kBadFormat : bag_.Deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    ResultCode parsed() const { return parsed_; }
    NameBag& bag() { return bag_; }
    ReplyBag(ReplyBag&&) = default;
    bool Has(std::u16string_view name) {
        TestName n(name);
        return bag_.Exists(n);
    }
    std::uint32_t Dword(std::u16string_view name) {
        TestName n(name);
        std::uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(bag_.GetDword(n, &value), kOk) << "no dword " << std::string(name.begin(), name.end());
        return value;
    }
    std::uint64_t Qword(std::u16string_view name) {
        TestName n(name);
        std::uint64_t value = 0;
        EXPECT_EQ(bag_.GetQword(n, &value), kOk);
        return value;
    }
    std::u16string String(std::u16string_view name) {
        TestName n(name);
        Text text;
        EXPECT_EQ(bag_.GetStringText(n, text), kOk);
        return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
    }
    Bytes Binary(std::u16string_view name) {
        TestName n(name);
        std::uint32_t size = 0;
        bag_.GetBinary(n, nullptr, &size);
        Bytes bytes(size);
        EXPECT_EQ(bag_.GetBinary(n, bytes.data(), &size), kOk);
        return bytes;
    }
    bool AnyModified() {
        char16 units[12];
        CountedString name{0, sizeof units, units};
        for (ResultCode r = bag_.FirstName(&name); r == kOk; r = bag_.NextName(&name, &name))
            if (bag_.IsModified(&name)) return true;
        return false;
    }
    std::uint32_t status() { return Dword(u"$ReturnCode"); }

private:
    std::unique_ptr<NameBag> owned_ = std::make_unique<NameBag>();
    NameBag& bag_ = *owned_;
    ResultCode parsed_ = kOk;
};

class EngineTest : public ::testing::Test {
protected:
    static constexpr std::u16string_view kClient = u"tests";

    void SetUp() override {
        ASSERT_TRUE(values_.BindHandle(10, 1));
        ASSERT_TRUE(values_.BindHandle(11, 1));  // a second handle to file 1, as a duplicate is
        ASSERT_TRUE(values_.BindHandle(20, 2));
    }

    Answer Call(std::uint32_t code, const Bytes& input, std::uint32_t offered = 4096,
                std::uint32_t access = kReadWrite) {
        return CallDriver(engine_, code, input, offered, access);
    }

    std::uint32_t Open(std::uint32_t handle) {
        Bytes input(4);
        std::memcpy(input.data(), &handle, 4);
        const Answer answer = Call(protocol::IOCTL_ATTR_OPEN_FILE, input, 4);
        EXPECT_EQ(answer.error, 0u);
        EXPECT_EQ(answer.bytes.size(), 4u);
        std::uint32_t id = 0;
        if (answer.bytes.size() == 4) std::memcpy(&id, answer.bytes.data(), 4);
        return id;
    }

    // The entries the library puts first into a query request.
    Request QueryOf(std::uint32_t handle, std::uint32_t flags = 0, std::u16string_view client = kClient) {
        Request request;
        request.String(u"$ClientName", client).Dword(u"$TxnId", Open(handle)).Dword(u"$FileHandle", handle);
        request.Dword(u"$QueryFlags", flags).Dword(u"$NumAttrs", 0);
        return request;
    }
    // The identity entries of a value set, as they travel in an update.
    Request UpdateOf(std::uint32_t handle, std::u16string_view client = kClient) {
        Request request;
        request.String(u"$ClientName", client).Dword(u"$FileHandle", handle).Dword(u"$TxnId", Open(handle));
        return request;
    }

    template <class R>
    ReplyBag Query(R&& request, std::initializer_list<std::u16string_view> names) {
        for (auto name : names) request.Byte(name, 1);
        const Answer answer = Call(protocol::IOCTL_ATTR_QUERY_VALUES, request.bytes());
        EXPECT_EQ(answer.error, 0u);
        ReplyBag reply(answer.bytes);
        EXPECT_EQ(reply.parsed(), kOk);
        return reply;
    }

    // The u32 status of an update, with $UpdateFlags appended last.
    template <class R>
    std::uint32_t Update(R&& request, std::uint32_t flags = 0) {
        request.Dword(u"$UpdateFlags", flags);
        const Answer answer = Call(protocol::IOCTL_ATTR_UPDATE_VALUES, request.bytes(), 4);
        EXPECT_EQ(answer.error, 0u);
        EXPECT_EQ(answer.bytes.size(), 4u);
        std::uint32_t status = 0xDEADBEEF;
        if (answer.bytes.size() == 4) std::memcpy(&status, answer.bytes.data(), 4);
        return status;
    }

    MemoryValueStore values_;
    MemoryDefinitionStore definitions_;
    Engine engine_{values_, definitions_};
};

}  // namespace attrclient::refdriver::testing
