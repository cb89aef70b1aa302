// Storage for one request or reply: 2048 bytes inside the operation's own
// frame, or a heap block of exactly the size needed when that is larger.
#pragma once

#include "clientdll/frame/allocation.h"
#include "clientdll/frame/result.h"

#include <cstdint>

namespace attrclient {

class ScratchBuffer {
public:
    static constexpr std::uint32_t kInlineSize = 2048;

    ScratchBuffer() = default;
    ~ScratchBuffer() { Free(heap_); }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    // Makes room for exactly `size` bytes: the inline storage up to 2048 bytes
    // (a heap block held from before is freed), else a heap block of that size.
    // The content is not kept.
    ResultCode Reserve(std::uint32_t size) {
        Free(heap_);
        heap_ = nullptr;
        if (size <= kInlineSize) return kOk;
        heap_ = static_cast<unsigned char*>(Allocate(size));
        return heap_ != nullptr ? kOk : kOutOfMemory;
    }

    unsigned char* data() { return heap_ != nullptr ? heap_ : inline_; }
    bool onHeap() const { return heap_ != nullptr; }

private:
    alignas(8) unsigned char inline_[kInlineSize];
    unsigned char* heap_ = nullptr;
};

}  // namespace attrclient
