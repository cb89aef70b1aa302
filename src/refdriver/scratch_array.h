// Room for a number of small, trivially copyable items known only at run time:
// inline up to N, else one block from the allocator seam.
#pragma once

#include "clientdll/frame/allocation.h"

#include <cstdint>
#include <type_traits>

namespace attrclient::refdriver {

template <class T, std::uint32_t N>
class ScratchArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ScratchArray() = default;
    ~ScratchArray() { Free(heap_); }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;

    // False when the memory cannot be had; the content is not kept.
    bool Reserve(std::uint32_t count) {
        Free(heap_);
        heap_ = nullptr;
        if (count <= N) return true;
        heap_ = static_cast<T*>(Allocate(sizeof(T) * static_cast<std::size_t>(count)));
        return heap_ != nullptr;
    }

    T* data() { return heap_ != nullptr ? heap_ : inline_; }
    T& operator[](std::uint32_t index) { return data()[index]; }

private:
    // Left unset: every user writes an item before reading it.
    T inline_[N];
    T* heap_ = nullptr;
};

}  // namespace attrclient::refdriver
