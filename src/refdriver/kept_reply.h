// The reply to a request that did not fit the caller's output, kept for the
// retry: the caller asks again with exactly the size named, and gets these
// bytes without the request being answered a second time. So each value is
// read once per request, and the retry sees the state of the first call.
//
// Kept for the next call only, and only for the same request: the same
// control code and the same input bytes. Any other call drops it.
#pragma once

#include "clientdll/frame/allocation.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace attrclient::refdriver {

class KeptReply {
public:
    bool Answers(std::uint32_t code, const void* input, std::uint32_t inputSize) const {
        return held_ && code == code_ && inputSize == requestSize_ &&
               (inputSize == 0 || std::memcmp(request_.data(), input, inputSize) == 0);
    }
    const unsigned char* bytes() const { return reply_.data(); }
    std::uint32_t size() const { return replySize_; }

    // `request` holds the request's bytes (empty for a request of none).
    void Keep(std::uint32_t code, HeapBlock request, std::uint32_t requestSize, HeapBlock reply,
              std::uint32_t replySize) {
        code_ = code;
        request_ = std::move(request);
        requestSize_ = requestSize;
        reply_ = std::move(reply);
        replySize_ = replySize;
        held_ = true;
    }

    void Drop() {
        if (!held_) return;
        held_ = false;
        request_ = HeapBlock();
        reply_ = HeapBlock();
    }

private:
    bool held_ = false;
    std::uint32_t code_ = 0;
    HeapBlock request_;
    std::uint32_t requestSize_ = 0;
    HeapBlock reply_;
    std::uint32_t replySize_ = 0;
};

}  // namespace attrclient::refdriver
