#include "request_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace attrdriverd {
namespace {

constexpr std::size_t kKeptInput = 64 * 1024;

}  // namespace

InputBuffer::~InputBuffer() { Free(); }

void InputBuffer::Free() {
    std::free(data_);
    data_ = nullptr;
    if (capacity_ != 0) memory_.GiveForCall(capacity_);
    capacity_ = 0;
}

Growth InputBuffer::Reserve(std::size_t size) {
    if (size <= capacity_) return Growth::Ok;
    if (!memory_.TakeForCall(size - capacity_)) return Growth::OverBudget;
    void* grown = std::realloc(data_, size);
    if (grown == nullptr) {
        memory_.GiveForCall(size - capacity_);
        return Growth::NoMemory;
    }
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = size;
    return Growth::Ok;
}

void InputBuffer::Trim() {
    if (capacity_ > kKeptInput) Free();
}

OutputSpace::~OutputSpace() {
    Release();
    std::free(small_);
}

std::uint8_t* OutputSpace::Get(std::uint32_t offered) {
    Release();
    // The small block is every connection's, counted with its thread: not
    // against the user.
    if (offered > kSmall) {
        const std::size_t granted = memory_.TakeForCallUpTo(offered, kSmall + 1);
        if (granted != 0) {
            // Untouched pages of an anonymous mapping take no memory: a caller
            // that offers 4 GB for a reply of 40 bytes costs one page.
            void* mapped =
                mmap(nullptr, granted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (mapped == MAP_FAILED) {
                memory_.GiveForCall(granted);
                return nullptr;
            }
            mapped_ = static_cast<std::uint8_t*>(mapped);
            mappedSize_ = granted;
            charged_ = granted;
            capacity_ = static_cast<std::uint32_t>(granted);
            return mapped_;
        }
    }
    if (small_ == nullptr) small_ = static_cast<std::uint8_t*>(std::malloc(kSmall));
    capacity_ = offered < kSmall ? offered : static_cast<std::uint32_t>(kSmall);
    return small_;
}

void OutputSpace::Used(std::uint32_t used) {
    if (mapped_ == nullptr) return;
    // The pages past the answer are let go, so that what stays counted is
    // what stays resident (a reply that outgrew its output wrote there first).
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t kept = (used + page - 1) / page * page;
    if (kept >= charged_) return;
    madvise(mapped_ + kept, mappedSize_ - kept, MADV_DONTNEED);
    memory_.GiveForCall(charged_ - kept);
    charged_ = kept;
}

void OutputSpace::Release() {
    if (charged_ != 0) memory_.GiveForCall(charged_);
    charged_ = 0;
    capacity_ = 0;
    if (mapped_ == nullptr) return;
    munmap(mapped_, mappedSize_);
    mapped_ = nullptr;
    mappedSize_ = 0;
}

}  // namespace attrdriverd
