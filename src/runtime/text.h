// The library's growable, zero-terminated UTF-16 text. Storage comes from the
// allocator seam; running out of memory is a result, never an abort.
#pragma once

#include "runtime/result.h"
#include "platform/platform.h"

#include <cstddef>

namespace attrclient {

class Text {
public:
    Text() = default;
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    Text(Text&& other) noexcept;
    Text& operator=(Text&& other) noexcept;

    // Replaces the content with `units` units (a terminator is added).
    ResultCode Assign(const platform::char16* units, std::size_t count);
    // Replaces the content with a zero-terminated text (null: empty).
    ResultCode Assign(const platform::char16* text);
    ResultCode Assign(const Text& other) { return Assign(other.data(), other.size()); }
    // Empties the text and lets go of its storage.
    void Reset();

    // Always a zero-terminated text, also when empty.
    const platform::char16* c_str() const;
    const platform::char16* data() const { return c_str(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    platform::char16* units_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace attrclient
