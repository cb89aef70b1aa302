// Every allocation of the library goes through the platform's allocator entry.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <new>
#include <utility>

namespace attrclient {

inline void* Allocate(std::size_t size) { return platform::System().Allocate(size); }
inline void Free(void* block) {
    if (block != nullptr) platform::System().Free(block);
}

// Constructs a T in memory from the allocator; null when none can be had.
template <class T, class... Args>
T* New(Args&&... args) {
    void* memory = Allocate(sizeof(T));
    if (memory == nullptr) return nullptr;
    return ::new (memory) T(std::forward<Args>(args)...);
}

template <class T>
void Delete(T* object) {
    if (object == nullptr) return;
    object->~T();
    Free(object);
}

// Owns one raw block from the allocator.
class HeapBlock {
public:
    HeapBlock() = default;
    explicit HeapBlock(std::size_t size) : data_(static_cast<unsigned char*>(Allocate(size))) {
        size_ = data_ != nullptr ? size : 0;
    }
    ~HeapBlock() { Free(data_); }
    HeapBlock(HeapBlock&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    HeapBlock& operator=(HeapBlock&& other) noexcept {
        if (this != &other) {
            Free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;

    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Gives up ownership of the block.
    unsigned char* release() {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace attrclient
