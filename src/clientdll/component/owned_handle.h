// A system handle with one owner, closed when the owner lets it go.
#pragma once

#include "platform/platform.h"

#include <utility>

namespace attrclient {

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(platform::Handle handle) : handle_(handle) {}
    ~OwnedHandle() { Reset(nullptr); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    platform::Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Where the handle is kept, for readers that must see a later Reset: the
    // address stays the same for the owner's life.
    platform::Handle* slot() { return &handle_; }
    // Gives up ownership of the handle.
    platform::Handle Release() { return std::exchange(handle_, nullptr); }
    // Closes the handle held, then holds `handle`.
    void Reset(platform::Handle handle) {
        if (handle_ != nullptr) platform::System().CloseHandle(handle_);
        handle_ = handle;
    }

private:
    platform::Handle handle_ = nullptr;
};

}  // namespace attrclient
