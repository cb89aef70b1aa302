// How much room a read of an attribute offers. The kernel clears all the
// room offered on every read, so values that have been small for a while are
// offered less; a read that finds the room too small is repeated with the
// usual room, which is offered again from then on. Values of a file tend to
// be alike: after one larger than a first offer the next read offers room
// for any, and after one of kRoomWorthBytes or more it goes straight into
// the sink's room, if it has one (a smaller one is cheaper to copy). Which
// room a read gets never changes what it reads, only what it costs.
#pragma once

#include "refdriver/posix/xattr_value_content.h"

#include <cstddef>
#include <cstdint>

namespace attrclient::refdriver::posix {

class ReadOffers {
public:
    static constexpr std::size_t kRoomWorthBytes = 1024;

    // The room to offer the first read of an attribute.
    std::size_t First() const { return lastReadBytes_ > kFirstReadBytes ? kContentBytes : firstOffer_; }
    // Whether a read offered `offered` bytes is worth making into the sink's room.
    bool IntoSinkRoom(std::size_t offered) const {
        return lastReadBytes_ >= kRoomWorthBytes || offered == kContentBytes;
    }
    // The room for the read again after `offered` was too small; the usual
    // first offer from now on.
    std::size_t AfterTooSmall(std::size_t offered) {
        firstOffer_ = kFirstReadBytes;
        largestRecentOffer_ = 0;
        readsSinceOffer_ = 0;
        return offered < kFirstReadBytes ? kFirstReadBytes : kContentBytes;
    }
    // The length the last read found.
    std::size_t LastReadBytes() const { return lastReadBytes_; }
    // A read found `length` bytes.
    void Learn(std::size_t length) {
        lastReadBytes_ = length;
        // Twice the content, so that a value that grows a little still fits.
        std::size_t wanted = kSmallestFirstRead;
        while (wanted < 2 * length && wanted < kFirstReadBytes) wanted *= 2;
        if (wanted > largestRecentOffer_) largestRecentOffer_ = wanted;
        if (++readsSinceOffer_ < kReadsBeforeSmallerOffer) return;
        firstOffer_ = largestRecentOffer_;
        largestRecentOffer_ = 0;
        readsSinceOffer_ = 0;
    }

private:
    std::size_t lastReadBytes_ = 0;
    std::size_t firstOffer_ = kFirstReadBytes;
    std::size_t largestRecentOffer_ = 0;
    std::uint32_t readsSinceOffer_ = 0;
};

}  // namespace attrclient::refdriver::posix
