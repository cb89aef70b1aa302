// Volumes seen, and whether each is an overlay (fstatfs, asked once a volume).
#pragma once

#include "refdriver/posix/file_ref.h"

#include <cstdint>

namespace attrclient::refdriver::posix {

class OverlayVolumes {
public:
    // 0 and *overlay, or an errno.
    int IsOverlay(const FileRef& file, std::uint64_t volume, bool* overlay) {
        for (std::uint32_t i = 0; i < count_; ++i) {
            if (seen_[i].volume != volume) continue;
            *overlay = seen_[i].overlay;
            return 0;
        }
        if (const int error = file.OnOverlay(overlay); error != 0) return error;
        seen_[count_ < kVolumes ? count_++ : volume % kVolumes] = Seen{volume, *overlay};
        return 0;
    }

private:
    struct Seen {
        std::uint64_t volume;
        bool overlay;
    };
    static constexpr std::uint32_t kVolumes = 4;
    Seen seen_[kVolumes] = {};
    std::uint32_t count_ = 0;
};

}  // namespace attrclient::refdriver::posix
