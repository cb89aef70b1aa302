// Room for a number of trivially copyable items known only at run time: inline
// storage for up to N of them inside the operation's own frame, else one block
// from the allocator seam.
#pragma once

#include "runtime/allocation.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace attrclient {

template <class T, std::size_t N>
class ScratchArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    static constexpr std::size_t kInlineCount = N;

    ScratchArray() = default;
    ~ScratchArray() { Free(heap_); }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;

    // Room for exactly `count` items: the inline storage up to N (a block held
    // from before is freed), else a block of that size. False when the memory
    // cannot be had. The content is not kept.
    bool Reserve(std::size_t count) {
        DropBlock();
        if (count <= N) return true;
        return TakeBlock(count);
    }

    // Room for at least `count` items, keeping a block held from before when it
    // is large enough, for a buffer that serves many items of varied sizes. The
    // content is not kept.
    bool ReserveKeeping(std::size_t count) {
        if (count <= N) {
            onHeap_ = false;
            return true;
        }
        if (count <= heapCount_) {
            onHeap_ = true;
            return true;
        }
        DropBlock();
        return TakeBlock(count);
    }

    T* data() { return onHeap_ ? heap_ : reinterpret_cast<T*>(inline_); }
    T& operator[](std::size_t index) { return data()[index]; }
    // How many items the storage in use holds.
    std::size_t capacity() const { return onHeap_ ? heapCount_ : N; }
    bool onHeap() const { return onHeap_; }

private:
    void DropBlock() {
        Free(heap_);
        heap_ = nullptr;
        heapCount_ = 0;
        onHeap_ = false;
    }
    bool TakeBlock(std::size_t count) {
        if (count > SIZE_MAX / sizeof(T)) return false;
        heap_ = static_cast<T*>(Allocate(sizeof(T) * count));
        if (heap_ == nullptr) return false;
        heapCount_ = count;
        onHeap_ = true;
        return true;
    }

    // Left unset: every user writes an item before reading it. Raw bytes, so
    // that items with default member values are not made N at a time on every
    // use (the items are trivially copyable, and so live in any bytes they are
    // written to). Aligned for the scalars a byte buffer is read as.
    alignas(alignof(T) > 8 ? alignof(T) : 8) unsigned char inline_[sizeof(T) * N];
    T* heap_ = nullptr;
    std::size_t heapCount_ = 0;
    bool onHeap_ = false;
};

}  // namespace attrclient
