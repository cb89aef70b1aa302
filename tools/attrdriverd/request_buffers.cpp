/*
 * Manages an input block that grows by realloc and is freed by Trim once large, and an output area
 * that is either a reused heap block or a mapping made for one large request.
 */
#include "request_buffers.h"

#include <sys/mman.h>

#include <cstdlib>

namespace attrdriverd {
namespace {

constexpr std::size_t kKeptInput = 64 * 1024;

}  // namespace

InputBuffer::~InputBuffer() { std::free(data_); }

bool InputBuffer::Reserve(std::size_t size) {
    if (size <= capacity_) return true;
    // May move the block, so pointers taken from data() before are stale. On failure realloc
    // leaves the old block valid, so data_ changes only after the check.
    void* grown = std::realloc(data_, size);
    if (grown == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = size;
    return true;
}

void InputBuffer::Trim() {
    if (capacity_ <= kKeptInput) return;
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

OutputSpace::~OutputSpace() {
    Release();
    std::free(small_);
}

std::uint8_t* OutputSpace::Get(std::uint32_t size) {
    Release();
    if (size <= kSmall) {
        // Allocated at full size whatever was asked, so that any later small request fits.
        if (small_ == nullptr) small_ = static_cast<std::uint8_t*>(std::malloc(kSmall));
        return small_;
    }
    // Untouched pages of an anonymous mapping take no memory: a caller that
    // offers 4 GB for a reply of 40 bytes costs one page.
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    mapped_ = static_cast<std::uint8_t*>(mapped);
    mappedSize_ = size;
    return mapped_;
}

void OutputSpace::Release() {
    if (mapped_ == nullptr) return;
    munmap(mapped_, mappedSize_);
    mapped_ = nullptr;
    mappedSize_ = 0;
}

}  // namespace attrdriverd
