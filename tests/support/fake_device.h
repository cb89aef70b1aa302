// A scriptable attribute device behind the seam. It answers CreateFileW for
// the device path with handles of its own, enforces the access bits of each
// control code like the I/O manager, records every call, and answers each
// device-control call with the next scripted answer.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace attrclient::testing {

class FakeDevice {
public:
    struct Open {
        std::uint32_t access;
        std::uint32_t shareMode;
        std::uint32_t disposition;
        std::uint32_t flags;
        bool pathWasDevice;
    };
    struct Call {
        platform::Handle handle;
        std::uint32_t access;  // of the handle the call came through
        std::uint32_t code;
        std::vector<std::uint8_t> input;
        std::uint32_t offered;  // output size
        bool outputWasNull;
    };
    struct Answer {
        std::uint32_t error = 0;           // 0: success
        std::vector<std::uint8_t> bytes;   // copied into the output (up to the offered size)
        std::optional<std::uint32_t> returnedOverride;  // reported byte count, if not bytes.size()
    };

    FakeDevice();
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // The next opens fail with these errors, in order.
    void FailNextOpen(std::uint32_t error) { openFailures_.push_back(error); }
    // Answers for the next device-control calls, in order; once they run out
    // every call succeeds with no bytes.
    void Push(Answer answer) { answers_.push_back(std::move(answer)); }
    void PushSuccess(std::vector<std::uint8_t> bytes = {}) { Push({0, std::move(bytes), std::nullopt}); }
    void PushError(std::uint32_t error) { Push({error, {}, std::nullopt}); }
    void PushMoreData(std::uint32_t needed);
    void PushU32(std::uint32_t value);  // a 4-byte reply

    const std::vector<Open>& opens() const { return opens_; }
    const std::vector<Call>& calls() const { return calls_; }
    int openHandles() const { return openHandles_; }
    int closes() const { return closes_; }
    std::size_t pendingAnswers() const { return answers_.size(); }

private:
    static platform::Handle CreateFile(const platform::char16* path, std::uint32_t access, std::uint32_t share,
                                       void* security, std::uint32_t disposition, std::uint32_t flags,
                                       platform::Handle templateFile);
    static bool Control(platform::Handle device, std::uint32_t code, const void* in, std::uint32_t inSize,
                        void* out, std::uint32_t outSize, std::uint32_t* returned);
    static bool Close(platform::Handle handle);

    bool IsOwn(platform::Handle h) const;

    platform::SystemCalls saved_;
    std::deque<std::uint32_t> openFailures_;
    std::deque<Answer> answers_;
    std::vector<Open> opens_;
    std::vector<Call> calls_;
    std::vector<std::pair<platform::Handle, std::uint32_t>> handles_;  // live handles and their access
    std::uintptr_t nextHandle_ = 0x7000;
    int openHandles_ = 0;
    int closes_ = 0;
};

}  // namespace attrclient::testing
