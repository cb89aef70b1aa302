#include "support/fake_device.h"

#include "wire/protocol.h"

#include <algorithm>
#include <cstring>

namespace attrclient::testing {
namespace {
FakeDevice* active = nullptr;
}

// The table is copied in the initializer list, before the body overwrites its entries, so the
// destructor can put the originals back.
FakeDevice::FakeDevice() : saved_(platform::System()) {
    active = this;
    auto& sys = platform::System();
    sys.CreateFileW = &FakeDevice::CreateFile;
    sys.DeviceIoControl = &FakeDevice::Control;
    sys.CloseHandle = &FakeDevice::Close;
}

FakeDevice::~FakeDevice() {
    auto& sys = platform::System();
    sys.CreateFileW = saved_.CreateFileW;
    sys.DeviceIoControl = saved_.DeviceIoControl;
    sys.CloseHandle = saved_.CloseHandle;
    active = nullptr;
}

// Control copies an answer's bytes even when it carries an error, so the caller gets the needed
// size along with the failure.
void FakeDevice::PushMoreData(std::uint32_t needed) {
    Answer a;
    a.error = platform::kErrorMoreData;
    a.bytes.resize(4);
    std::memcpy(a.bytes.data(), &needed, 4);
    Push(std::move(a));
}

void FakeDevice::PushU32(std::uint32_t value) {
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    PushSuccess(std::move(bytes));
}

bool FakeDevice::IsOwn(platform::Handle h) const {
    return std::any_of(handles_.begin(), handles_.end(), [&](const auto& e) { return e.first == h; });
}

platform::Handle FakeDevice::CreateFile(const platform::char16* path, std::uint32_t access, std::uint32_t share,
                                        void*, std::uint32_t disposition, std::uint32_t flags, platform::Handle) {
    FakeDevice& self = *active;
    bool isDevice = path != nullptr;
    // The terminators are compared too, so a shorter or longer path fails at the first end reached
    // and neither string is read past it.
    for (std::size_t i = 0; isDevice; ++i) {
        if (path[i] != protocol::kDevicePath[i]) isDevice = false;
        if (protocol::kDevicePath[i] == 0) break;
    }
    // Recorded before the outcome is decided, so refused opens are listed too.
    self.opens_.push_back({access, share, disposition, flags, isDevice});
    if (!isDevice) {
        self.saved_.SetLastError(platform::kErrorFileNotFound);
        return platform::InvalidHandle();
    }
    // A queued failure is used up by an open of the device path, not by one of another path.
    if (!self.openFailures_.empty()) {
        self.saved_.SetLastError(self.openFailures_.front());
        self.openFailures_.pop_front();
        return platform::InvalidHandle();
    }
    auto handle = reinterpret_cast<platform::Handle>(self.nextHandle_);
    // Values run 0x7000, 0x7004, 0x7008 and are not reused, so a closed handle stays unknown.
    self.nextHandle_ += 4;
    self.handles_.emplace_back(handle, access);
    ++self.openHandles_;
    return handle;
}

bool FakeDevice::Control(platform::Handle device, std::uint32_t code, const void* in, std::uint32_t inSize,
                         void* out, std::uint32_t outSize, std::uint32_t* returned) {
    FakeDevice& self = *active;
    auto it = std::find_if(self.handles_.begin(), self.handles_.end(), [&](const auto& e) { return e.first == device; });
    if (it == self.handles_.end()) {
        self.saved_.SetLastError(platform::kErrorInvalidHandle);
        return false;
    }
    // Fails if a required bit is missing: required 3 with granted 1 leaves 2. A refused call is
    // neither recorded nor given an answer.
    if ((protocol::RequiredAccess(code) & ~it->second) != 0) {
        self.saved_.SetLastError(platform::kErrorAccessDenied);
        return false;
    }
    Call call{device, it->second, code, {}, outSize, out == nullptr};
    if (inSize > 0) call.input.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inSize);
    self.calls_.push_back(std::move(call));

    Answer answer;
    if (!self.answers_.empty()) {
        answer = std::move(self.answers_.front());
        self.answers_.pop_front();
    }
    // A 16-byte answer to a 10-byte buffer copies 10 and, without an override, reports 10.
    const std::size_t copied = std::min<std::size_t>(answer.bytes.size(), outSize);
    if (copied > 0) std::memcpy(out, answer.bytes.data(), copied);
    *returned = answer.returnedOverride.value_or(static_cast<std::uint32_t>(copied));
    if (answer.error != 0) {
        self.saved_.SetLastError(answer.error);
        return false;
    }
    return true;
}

bool FakeDevice::Close(platform::Handle handle) {
    FakeDevice& self = *active;
    auto it = std::find_if(self.handles_.begin(), self.handles_.end(), [&](const auto& e) { return e.first == handle; });
    // Foreign handles go to the real close and don't count in closes_.
    if (it == self.handles_.end()) return self.saved_.CloseHandle(handle);
    self.handles_.erase(it);
    --self.openHandles_;
    ++self.closes_;
    return true;
}


}  // namespace attrclient::testing
