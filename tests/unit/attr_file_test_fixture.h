// Shared pieces of the file object tests: bags written out by hand in the wire
// format, a fake of handle duplication, and a client on the fake device.
#pragma once

#include "clientdll/client/attr_client.h"
#include "clientdll/client/attr_file.h"
#include "clientdll/component/live_objects.h"
#include "support/bag_test_helpers.h"
#include "support/fake_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace attrclient::testing {

// One entry of a bag as it travels.
struct WireEntry {
    std::u16string name;
    std::uint8_t type;
    Bytes value;  // the value bytes, a blob's length field included
    bool modified = true;
    // The entry's size in the wire format.
    std::uint32_t size() const { return static_cast<std::uint32_t>(2 + name.size() * 2 + 1 + value.size()); }
    // The size a Set records for MaxItemSize.
    std::uint32_t itemSize() const {
        return type == 1 || type == 2 ? static_cast<std::uint32_t>(value.size() - 2)
                                      : static_cast<std::uint32_t>(value.size());
    }
};

inline WireEntry WireDword(std::u16string_view name, std::uint32_t v, bool modified = true) {
    WireEntry e{std::u16string(name), 0, {}, modified};
    Put32(e.value, v);
    return e;
}
inline WireEntry WireQword(std::u16string_view name, std::uint64_t v, bool modified = true) {
    WireEntry e{std::u16string(name), 3, {}, modified};
    Put64(e.value, v);
    return e;
}
inline WireEntry WireByte(std::u16string_view name, std::uint8_t v, bool modified = true) {
    return WireEntry{std::u16string(name), 4, {v}, modified};
}
inline WireEntry WireString(std::u16string_view name, std::u16string_view text, bool modified = true) {
    WireEntry e{std::u16string(name), 1, {}, modified};
    Put16(e.value, static_cast<std::uint16_t>(text.size() * 2));
    for (char16_t unit : text) Put16(e.value, unit);
    return e;
}
inline WireEntry WireBinary(std::u16string_view name, const Bytes& data, bool modified = true) {
    WireEntry e{std::u16string(name), 2, {}, modified};
    Put16(e.value, static_cast<std::uint16_t>(data.size()));
    e.value.insert(e.value.end(), data.begin(), data.end());
    return e;
}

// The bytes of a bag holding `entries` in order. MaxItemSize defaults to what a
// bag filled by Set calls records: the largest value size.
inline Bytes WireBag(const std::vector<WireEntry>& entries, std::optional<std::uint32_t> maxItemSize = {}) {
    std::uint32_t payload = 0;
    std::uint32_t largest = 0;
    for (const WireEntry& e : entries) {
        payload += e.size();
        largest = std::max(largest, e.itemSize());
    }
    Bytes out = Header(static_cast<std::uint32_t>(entries.size()), maxItemSize.value_or(largest), payload);
    for (const WireEntry& e : entries) {
        PutName(out, e.name);
        out.push_back(static_cast<unsigned char>(e.type | (e.modified ? 0x80 : 0)));
        out.insert(out.end(), e.value.begin(), e.value.end());
    }
    return out;
}

inline std::uint32_t U32At(const Bytes& bytes, std::size_t offset = 0) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Replaces DuplicateHandle with made-up handle values (above 4 GiB, so that
// only their low 32 bits can reach the driver) and records closing them; other
// handles are closed by the entry that was in place before.
class FakeDuplicates {
public:
    struct Call {
        platform::Handle sourceProcess;
        platform::Handle source;
        platform::Handle targetProcess;
        std::uint32_t access;
        bool inherit;
        std::uint32_t options;
    };

    FakeDuplicates() : duplicate_(&Duplicate), close_(&Close) { active_ = this; }
    ~FakeDuplicates() { active_ = nullptr; }

    // The next duplication fails with this system error.
    void FailNext(std::uint32_t error) { failure_ = error; }
    // The handle the next duplication makes.
    platform::Handle next() const { return reinterpret_cast<platform::Handle>(next_); }

    const std::vector<Call>& calls() const { return calls_; }
    std::size_t live() const { return live_.size(); }
    int closed() const { return closed_; }

private:
    static bool Duplicate(platform::Handle sourceProcess, platform::Handle source, platform::Handle targetProcess,
                          platform::Handle* target, std::uint32_t access, bool inherit, std::uint32_t options) {
        FakeDuplicates& self = *active_;
        self.calls_.push_back({sourceProcess, source, targetProcess, access, inherit, options});
        if (self.failure_) {
            platform::System().SetLastError(*self.failure_);
            self.failure_.reset();
            return false;
        }
        *target = self.next();
        self.live_.push_back(*target);
        self.next_ += 0x10004;
        return true;
    }
    static bool Close(platform::Handle handle) {
        FakeDuplicates& self = *active_;
        auto it = std::find(self.live_.begin(), self.live_.end(), handle);
        if (it == self.live_.end()) return self.close_.saved()(handle);
        self.live_.erase(it);
        ++self.closed_;
        return true;
    }

    inline static FakeDuplicates* active_ = nullptr;
    platform::ScopedSystemCall<&platform::SystemCalls::DuplicateHandle> duplicate_;
    platform::ScopedSystemCall<&platform::SystemCalls::CloseHandle> close_;
    std::optional<std::uint32_t> failure_;
    std::vector<platform::Handle> live_;
    std::vector<Call> calls_;
    std::uintptr_t next_ = 0x5'0000'0040;
    int closed_ = 0;
};

inline constexpr std::u16string_view kClientText = u"client";
inline constexpr std::uint32_t kTxn = 0x7A7A0001;
// The caller's handle: above 4 GiB, so that truncation shows.
inline const AttrHandle kCallerHandle = reinterpret_cast<AttrHandle>(std::uintptr_t{0x1'2345'6789});

// A client on the fake device, with duplication faked; checks at the end that
// every object is gone and every duplicate closed.
class FileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        baseline_ = LiveObjectCount().load();
        client = MakeReferenced<AttrClient>();
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        if (client != nullptr) client->Release();
        EXPECT_EQ(LiveObjectCount().load(), baseline_);
        EXPECT_EQ(duplicates.live(), 0u);
        EXPECT_EQ(device.openHandles(), 0);
    }

    static const attr_char16* ClientName() { return ATTR_TEXT("client"); }

    // Opens a file whose driver answers with `txn`; fails the test on failure.
    IAttrFile* OpenFile(std::uint32_t txn = kTxn, AttrHandle caller = kCallerHandle) {
        device.PushU32(txn);
        IAttrFile* file = nullptr;
        EXPECT_EQ(client->OpenFile(ClientName(), caller, &file), kOk);
        return file;
    }
    // The identity entries of a file opened with OpenFile, in the order Query writes them.
    static std::vector<WireEntry> Identity(std::uint32_t fileLow, std::uint32_t txn = kTxn) {
        return {WireString(u"$ClientName", kClientText), WireDword(u"$FileHandle", fileLow), WireDword(u"$TxnId", txn)};
    }
    std::uint32_t NextDuplicateLow() const {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(duplicates.next()));
    }

    FakeDevice device;
    FakeDuplicates duplicates;  // after the device: its close entry wraps the device's
    AttrClient* client = nullptr;

private:
    std::int32_t baseline_ = 0;
};

}  // namespace attrclient::testing
