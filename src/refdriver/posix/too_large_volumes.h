// Volumes where a value larger than a block did not fit its attribute (ext4
// keeps a file's attributes in one block): such values are not offered there
// again, except now and then, in case the volume changed. Which place a value
// takes never changes what it reads as, only what it costs.
#pragma once

#include <cstdint>

namespace attrclient::refdriver::posix {

class TooLargeVolumes {
public:
    static constexpr std::uint32_t kBlockBytes = 4096;
    // One offer in this many is made all the same.
    static constexpr std::uint32_t kOfferEvery = 256;

    // Whether a value of `size` bytes is worth offering to its attribute on the volume.
    bool MayFit(std::uint64_t volume, std::uint32_t size) {
        if (size < kBlockBytes) return true;
        for (std::uint32_t i = 0; i < count_; ++i) {
            if (volumes_[i] != volume) continue;
            return ++skipped_ % kOfferEvery == 0;
        }
        return true;
    }
    // A value of `size` bytes did not fit its attribute on the volume.
    void Learn(std::uint64_t volume, std::uint32_t size) {
        if (size < kBlockBytes) return;
        for (std::uint32_t i = 0; i < count_; ++i)
            if (volumes_[i] == volume) return;
        volumes_[count_ < kVolumes ? count_++ : volume % kVolumes] = volume;
    }

private:
    static constexpr std::uint32_t kVolumes = 4;
    std::uint64_t volumes_[kVolumes] = {};
    std::uint32_t count_ = 0;
    std::uint32_t skipped_ = 0;
};

}  // namespace attrclient::refdriver::posix
