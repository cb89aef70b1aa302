// The reply to a request that did not fit the caller's output, kept for the
// retry: the caller asks again with exactly the size named, and gets these
// bytes without the request being answered a second time. So each value is
// read once per request, and the retry sees the state of the first call.
//
// Kept for the next call only, and only for the same request: the same
// control code and the same input bytes. Any other call drops it.
//
// The memory of a dropped reply is kept too, for the next reply that
// outgrows its output, so that it costs neither fresh pages nor growth: up
// to kMostSparedBytes, a small part of what a caller holds between requests.
// Of a larger one only its size is kept, and the next reply that outgrows
// its output takes that at once instead of doubling its way there, copying
// as it goes. Both are forgotten after kIdleReplies bag replies in a row
// that fit the caller's first offer.
//
// All of it (the reply, the request it answers and the spared memory) is
// counted against the budget given, if any: a reply the budget has no room
// for is only measured, and its retry is answered afresh, byte for byte
// what a kept one would have given unless the values changed in between.
#pragma once

#include "refdriver/charged_block.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace attrclient::refdriver {

class KeptReply {
public:
    static constexpr std::size_t kMostSparedBytes = std::size_t{1} << 20;
    static constexpr std::uint32_t kIdleReplies = 16;

    explicit KeptReply(IMemoryBudget* budget = nullptr) : request_(budget), reply_(budget), spare_(budget) {}

    bool Answers(std::uint32_t code, const void* input, std::uint32_t inputSize) const {
        return held_ && code == code_ && inputSize == requestSize_ &&
               (inputSize == 0 || std::memcmp(request_.data(), input, inputSize) == 0);
    }
    const unsigned char* bytes() const { return reply_.data(); }
    std::uint32_t size() const { return replySize_; }

    // The memory a reply that outgrows its output is written to: that of the
    // last one, if it is still spared, else planned at the last one's size.
    // Any reply held is dropped first.
    ChargedBlock* memory() {
        Drop();
        if (!spare_) spare_.Plan(lastSize_);
        return &spare_;
    }
    // After a reply that was not kept; `outgrew` says whether it outgrew its
    // output.
    void Settle(bool outgrew) {
        if (outgrew) {
            idle_ = 0;
        } else if ((spare_ || lastSize_ != 0) && ++idle_ >= kIdleReplies) {
            spare_.Reset();
            lastSize_ = 0;
        }
        if (spare_.size() > kMostSparedBytes) Forget(spare_);
    }

    // `request` holds the request's bytes (empty for a request of none); the
    // reply is in memory().
    void Keep(std::uint32_t code, ChargedBlock request, std::uint32_t requestSize, std::uint32_t replySize) {
        code_ = code;
        request_ = std::move(request);
        requestSize_ = requestSize;
        reply_ = std::move(spare_);
        replySize_ = replySize;
        held_ = true;
        idle_ = 0;
    }

    void Drop() {
        if (!held_) return;
        held_ = false;
        request_.Reset();
        if (reply_.size() <= kMostSparedBytes) {
            if (reply_.size() >= spare_.size()) spare_ = std::move(reply_);
            else reply_.Reset();
        } else if (replySize_ > kMostSparedBytes) {
            Forget(reply_);
        } else {
            // A planned block far larger than the reply it held: the next
            // grows to its own size, which can be spared.
            lastSize_ = 0;
            reply_.Reset();
        }
    }

private:
    // Gives a block too large to spare back, keeping its size.
    void Forget(ChargedBlock& block) {
        lastSize_ = block.size();
        block.Reset();
    }

    bool held_ = false;
    std::uint32_t code_ = 0;
    ChargedBlock request_;
    std::uint32_t requestSize_ = 0;
    ChargedBlock reply_;
    std::uint32_t replySize_ = 0;
    ChargedBlock spare_;
    std::size_t lastSize_ = 0;  // of the last reply too large to spare
    std::uint32_t idle_ = 0;
};

}  // namespace attrclient::refdriver
