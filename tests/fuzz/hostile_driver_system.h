// The system as the hostile-driver fuzzer sees it: every entry of the seam
// that the client objects use, replaced for one input.
//
// - CreateFileW opens the attribute device with handles of its own, or fails
//   with a scripted error.
// - DeviceIoControl checks what the library hands it (a live device handle,
//   write codes only through a read-write handle, input and output buffers
//   readable to their full sizes, a retry after ERROR_MORE_DATA offering
//   exactly the size asked for with the same input, a size the driver did not
//   write read as 0) and answers as the input
//   says: a reply that fits or asks for room, raw bytes, a lying byte count, a
//   system error, or ERROR_MORE_DATA with any needed size.
// - DuplicateHandle makes or refuses duplicates; CloseHandle must only ever
//   close a handle that is open.
// - Allocate counts blocks, fails the N-th allocation once or from then on,
//   and refuses blocks too large to be had.
// - TraceMessage reads every piece of every event.
#pragma once

#include "fuzz_check.h"
#include "hostile_driver_input.h"
#include "hostile_driver_replies.h"

#include "wire/protocol.h"
#include "clientdll/trace/trace.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace attrclient::fuzz {

// The system errors the fuzzer injects (0 stands for a failure that reports none).
inline constexpr std::uint32_t kInjectedErrors[] = {1, 5, 6, 31, 122, 1168, 0, 0x10005, 0x2AF9, 234};

class HostileSystem {
public:
    // What happened during one operation.
    struct OperationCounts {
        std::uint32_t deviceCalls = 0;
        std::uint32_t deviceOpens = 0;
        std::uint64_t allocationFailures = 0;
    };

    explicit HostileSystem(FuzzInput& input) : input_(input), saved_(platform::System()), savedTrace_(Save()) {
        current_ = this;
        auto& sys = platform::System();
        sys.CreateFileW = &CreateFile;
        sys.DeviceIoControl = &Control;
        sys.DuplicateHandle = &Duplicate;
        sys.CloseHandle = &Close;
        sys.Allocate = &Allocate;
        sys.Free = &FreeBlock;
        sys.TraceMessage = &TraceMessage;
    }
    ~HostileSystem() {
        platform::System() = saved_;
        Restore(savedTrace_);
        current_ = nullptr;
    }
    HostileSystem(const HostileSystem&) = delete;
    HostileSystem& operator=(const HostileSystem&) = delete;

    // Scripted failures of the next device open and the next duplication.
    void FailNextOpen(std::uint32_t error) { openFailure_ = error; }
    void FailNextDuplicate(std::uint32_t error) { duplicateFailure_ = error; }
    // Allocation n from now fails (once, or it and every later one); 0: none.
    void FailAllocation(std::uint32_t n, bool fromThenOn) {
        failAt_ = n == 0 ? 0 : allocations_ + n;
        failFromThenOn_ = fromThenOn;
    }
    void SetTracing(bool on, std::uint8_t level) {
        TraceControl& t = Trace();
        t.loggerHandle.store(0x7E57, std::memory_order_relaxed);
        t.enableLevel.store(level, std::memory_order_relaxed);
        t.enableFlags.store(kTraceEnableFlag, std::memory_order_relaxed);
        t.active.store(on, std::memory_order_relaxed);
    }

    void BeginOperation() {
        counts_ = {};
        retry_.reset();
        failuresBefore_ = failures_;
    }
    OperationCounts EndOperation() {
        counts_.allocationFailures = failures_ - failuresBefore_;
        return counts_;
    }

    std::int64_t liveBlocks() const { return liveBlocks_; }
    std::size_t openDeviceHandles() const { return devices_.size(); }
    std::size_t openDuplicates() const { return duplicates_.size(); }

private:
    struct DeviceHandle {
        platform::Handle handle;
        std::uint32_t access;
    };
    // What the next call of a growing reply must look like.
    struct Retry {
        std::uint32_t code;
        std::uint32_t offered;
        Bytes input;
    };
    struct SavedTrace {
        bool active;
        platform::TraceHandle logger;
        std::uint8_t level;
        std::uint32_t flags;
    };

    static SavedTrace Save() {
        const TraceControl& t = Trace();
        return {t.active.load(), t.loggerHandle.load(), t.enableLevel.load(), t.enableFlags.load()};
    }
    static void Restore(const SavedTrace& s) {
        TraceControl& t = Trace();
        t.active.store(s.active);
        t.loggerHandle.store(s.logger);
        t.enableLevel.store(s.level);
        t.enableFlags.store(s.flags);
    }

    static void SetError(std::uint32_t error) { platform::DefaultSystem().SetLastError(error); }

    static platform::Handle CreateFile(const platform::char16* path, std::uint32_t access, std::uint32_t share,
                                       void*, std::uint32_t disposition, std::uint32_t, platform::Handle) {
        HostileSystem& self = *current_;
        ++self.counts_.deviceOpens;
        FUZZ_CHECK(path != nullptr && std::char_traits<platform::char16>::compare(
                                          path, protocol::kDevicePath,
                                          sizeof protocol::kDevicePath / sizeof(platform::char16)) == 0);
        FUZZ_CHECK(access == 1 || access == 3);
        FUZZ_CHECK(share == 0 && disposition == platform::kOpenExisting);
        if (self.openFailure_) {
            SetError(*std::exchange(self.openFailure_, std::nullopt));
            return platform::InvalidHandle();
        }
        auto handle = reinterpret_cast<platform::Handle>(self.nextHandle_);
        self.nextHandle_ += 4;
        self.devices_.push_back({handle, access});
        return handle;
    }

    // Reads every byte of a buffer the library handed over, so that a size
    // larger than the buffer is caught by the address sanitizer.
    static std::uint32_t Touch(const void* data, std::uint32_t size) {
        const auto* bytes = static_cast<const volatile std::uint8_t*>(data);
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < size; ++i) sum += bytes[i];
        return sum;
    }

    static bool Control(platform::Handle device, std::uint32_t code, const void* in, std::uint32_t inSize,
                        void* out, std::uint32_t outSize, std::uint32_t* returned) {
        HostileSystem& self = *current_;
        ++self.counts_.deviceCalls;
        auto it = std::find_if(self.devices_.begin(), self.devices_.end(),
                               [&](const DeviceHandle& d) { return d.handle == device; });
        FUZZ_CHECK(it != self.devices_.end());  // never a closed or foreign handle
        FUZZ_CHECK((protocol::RequiredAccess(code) & ~it->access) == 0);
        FUZZ_CHECK(returned != nullptr);
        FUZZ_CHECK(in != nullptr || inSize == 0);
        FUZZ_CHECK(out != nullptr || outSize == 0);
        Touch(in, inSize);
        Touch(out, outSize);
        Bytes input(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inSize);
        if (self.retry_) {
            FUZZ_CHECK(self.retry_->code == code && self.retry_->input == input && self.retry_->offered == outSize);
            self.retry_.reset();
        }
        self.lastInput_ = input;
        self.lastCode_ = code;
        return self.Answer(code, static_cast<std::uint8_t*>(out), outSize, returned);
    }

    // Writes `bytes` as far as they fit and reports `count` bytes returned.
    static void Write(const Bytes& bytes, std::uint8_t* out, std::uint32_t outSize) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), outSize);
        if (n > 0) std::memcpy(out, bytes.data(), n);
    }

    // A failure with ERROR_MORE_DATA makes the library ask again (up to three
    // calls) with the same request and exactly the size that the first four
    // bytes of its buffer then hold; bytes the driver did not write read as 0.
    bool Fail(std::uint32_t error, std::uint32_t sizeWritten = 0, std::uint32_t bytesWritten = 0) {
        if (error == platform::kErrorMoreData) {
            const std::uint32_t kept = bytesWritten >= 4 ? ~0u : (1u << (8 * bytesWritten)) - 1;
            retry_ = Retry{lastCode_, sizeWritten & kept, lastInput_};
        }
        SetError(error);
        return false;
    }

    bool AskForRoom(std::uint32_t needed, std::uint8_t* out, std::uint32_t outSize) {
        Bytes bytes(4);
        std::memcpy(bytes.data(), &needed, 4);
        Write(bytes, out, outSize);
        return Fail(platform::kErrorMoreData, needed, std::min<std::uint32_t>(4, outSize));
    }

    Bytes ReplyFor(std::uint32_t code) {
        switch (code) {
        case protocol::IOCTL_ATTR_QUERY_VALUES: return QueryReply(input_);
        case protocol::IOCTL_ATTR_GET_DEFINITION: return DefinitionReply(input_);
        case protocol::IOCTL_ATTR_ENUM_DEFINITIONS: return EnumerationReply(input_);
        case protocol::IOCTL_ATTR_UPDATE_VALUES: {
            const std::uint32_t status = input_.Pick(kStatuses);
            Bytes bytes(4);
            std::memcpy(bytes.data(), &status, 4);
            bytes.resize(input_.Below(5));  // a status of fewer bytes is one too
            return bytes;
        }
        case protocol::IOCTL_ATTR_OPEN_FILE: {
            const std::uint32_t txn = input_.U32();
            Bytes bytes(4);
            std::memcpy(bytes.data(), &txn, 4);
            return bytes;
        }
        default: return {};
        }
    }

    bool Answer(std::uint32_t code, std::uint8_t* out, std::uint32_t outSize, std::uint32_t* returned) {
        static constexpr std::uint32_t kNeededSizes[] = {0,    1,    3,    4,     15,       16,         2047,
                                                         2048, 2049, 5000, 65536, 1u << 20, 0x7FFFFFFF, 0xFFFFFFFF};
        static constexpr std::uint32_t kLyingCounts[] = {0, 1, 3, 4, 15, 16, 2048, 2049, 0xFFFFFFFF};
        *returned = 0;
        switch (input_.Below(8)) {
        case 0:
        case 1:
        case 2: {  // a driver that behaves: the reply, or a request for room for it
            const Bytes reply = ReplyFor(code);
            if (reply.size() > outSize) {
                // Too small even for the size it needs, a driver can only refuse.
                if (outSize < 4) return Fail(platform::kErrorInsufficientBuffer);
                return AskForRoom(static_cast<std::uint32_t>(reply.size()), out, outSize);
            }
            Write(reply, out, outSize);
            *returned = static_cast<std::uint32_t>(reply.size());
            return true;
        }
        case 3: {  // raw bytes
            const Bytes bytes = input_.Bytes(input_.U16() % 600);
            Write(bytes, out, outSize);
            *returned = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), outSize));
            return true;
        }
        case 4: {  // a reply whose byte count lies
            Bytes reply = ReplyFor(code);
            const std::uint32_t lie = input_.Pick(kLyingCounts);
            *returned = lie == 2049 ? outSize + 1 : lie;
            // The platform copies as many bytes as the driver reports into the
            // caller's buffer (as far as it reaches): beyond the reply they hold
            // whatever the driver's buffer held.
            if (*returned > reply.size()) reply.resize(std::min(*returned, outSize), 0xCD);
            Write(reply, out, outSize);
            return true;
        }
        case 5: return Fail(input_.Pick(kInjectedErrors));
        default: {
            const std::uint32_t needed = input_.Bit() ? input_.Pick(kNeededSizes) : input_.U32();
            return AskForRoom(needed, out, outSize);
        }
        }
    }

    static bool Duplicate(platform::Handle, platform::Handle source, platform::Handle, platform::Handle* target,
                          std::uint32_t access, bool inherit, std::uint32_t options) {
        HostileSystem& self = *current_;
        FUZZ_CHECK(target != nullptr && access == 0 && !inherit && options == platform::kDuplicateSameAccess);
        FUZZ_CHECK(source != nullptr && source != platform::InvalidHandle());
        if (self.duplicateFailure_) {
            SetError(*std::exchange(self.duplicateFailure_, std::nullopt));
            return false;
        }
        // Above 4 GiB, so that only the low 32 bits reach the driver.
        *target = reinterpret_cast<platform::Handle>(self.nextDuplicate_);
        self.nextDuplicate_ += 0x10004;
        self.duplicates_.push_back(*target);
        return true;
    }

    static bool Close(platform::Handle handle) {
        HostileSystem& self = *current_;
        auto device = std::find_if(self.devices_.begin(), self.devices_.end(),
                                   [&](const DeviceHandle& d) { return d.handle == handle; });
        if (device != self.devices_.end()) {
            self.devices_.erase(device);
            return true;
        }
        auto duplicate = std::find(self.duplicates_.begin(), self.duplicates_.end(), handle);
        FUZZ_CHECK(duplicate != self.duplicates_.end());  // closing what isn't open
        self.duplicates_.erase(duplicate);
        return true;
    }

    static void* Allocate(std::size_t size) {
        HostileSystem& self = *current_;
        ++self.allocations_;
        const bool injected = self.failAt_ != 0 && (self.failFromThenOn_ ? self.allocations_ >= self.failAt_
                                                                          : self.allocations_ == self.failAt_);
        // Larger blocks than this are not to be had, as on a machine short of memory.
        constexpr std::size_t kLargest = std::size_t{64} << 20;
        if (injected || size > kLargest) {
            ++self.failures_;
            return nullptr;
        }
        void* block = std::malloc(size == 0 ? 1 : size);
        FUZZ_CHECK(block != nullptr);
        ++self.liveBlocks_;
        return block;
    }

    static void FreeBlock(void* block) {
        HostileSystem& self = *current_;
        FUZZ_CHECK(block != nullptr);
        --self.liveBlocks_;
        std::free(block);
    }

    static std::uint32_t TraceMessage(platform::TraceHandle, std::uint32_t, const ObjectIdentifier* component,
                                      std::uint16_t, const platform::TracePiece* pieces, std::size_t count) {
        FUZZ_CHECK(component != nullptr);
        for (std::size_t i = 0; i < count; ++i) {
            FUZZ_CHECK(pieces[i].data != nullptr || pieces[i].size == 0);
            Touch(pieces[i].data, static_cast<std::uint32_t>(pieces[i].size));
        }
        return 0;
    }

    inline static HostileSystem* current_ = nullptr;

    FuzzInput& input_;
    platform::SystemCalls saved_;
    SavedTrace savedTrace_;
    std::optional<std::uint32_t> openFailure_;
    std::optional<std::uint32_t> duplicateFailure_;
    std::vector<DeviceHandle> devices_;
    std::vector<platform::Handle> duplicates_;
    std::uintptr_t nextHandle_ = 0x7000;
    std::uintptr_t nextDuplicate_ = 0x5'0000'0040;
    std::optional<Retry> retry_;
    Bytes lastInput_;
    std::uint32_t lastCode_ = 0;
    OperationCounts counts_;
    std::uint64_t allocations_ = 0;
    std::uint64_t failures_ = 0;
    std::uint64_t failuresBefore_ = 0;
    std::uint64_t failAt_ = 0;
    bool failFromThenOn_ = false;
    std::int64_t liveBlocks_ = 0;
};

}  // namespace attrclient::fuzz
