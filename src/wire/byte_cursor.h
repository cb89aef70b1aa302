// Little-endian cursors over caller-owned bytes: a bounds-checked reader for
// bytes from outside and an unchecked writer for a buffer sized beforehand.
#pragma once

#include "platform/debug_check.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace attrclient {

// Every check compares a length with what remains, so no offset is ever added
// to a length from the data and nothing can wrap. A read that does not fit
// fails without moving the cursor.
class ByteReader {
public:
    ByteReader(const void* data, std::size_t size) : next_(static_cast<const unsigned char*>(data)), remaining_(size) {}

    std::size_t remaining() const { return remaining_; }
    // The next byte, for a reader that has checked how many remain.
    const unsigned char* position() const { return next_; }
    // Moves past `length` bytes that the caller has checked are there.
    void SkipChecked(std::size_t length) {
        ATTR_DEBUG_CHECK(length <= remaining_);
        Advance(length);
    }

    template <class T>
    bool Read(T& out) {
        static_assert(std::is_unsigned_v<T>);
        if (sizeof(T) > remaining_) return false;
        out = Load<T>(next_);
        Advance(sizeof(T));
        return true;
    }

    // Copies `length` bytes out.
    bool ReadBytes(void* out, std::size_t length) {
        const unsigned char* bytes = Take(length);
        if (bytes == nullptr) return false;
        if (length != 0) std::memcpy(out, bytes, length);
        return true;
    }

    // Hands out the next `length` bytes in place and moves past them; null when
    // they are not all there. A length of 0 gives a non-null pointer.
    const unsigned char* Take(std::size_t length) {
        if (length > remaining_) return nullptr;
        const unsigned char* bytes = next_;
        Advance(length);
        return bytes;
    }

    bool Skip(std::size_t length) { return Take(length) != nullptr; }

    template <class T>
    static T Load(const unsigned char* bytes) {
        T value;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&value, bytes, sizeof(T));
        } else {
            value = 0;
            for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
        }
        return value;
    }

private:
    void Advance(std::size_t length) {
        next_ += length;
        remaining_ -= length;
    }

    const unsigned char* next_;
    std::size_t remaining_;
};

// Copies n bytes with fixed-size moves that read and write only the n bytes,
// the last one overlapping the one before, so that the short runs of the
// format (names, scalars, small values) need no call; long runs go to memcpy.
inline void CopyBytes(void* out, const void* source, std::size_t n) {
    auto* o = static_cast<unsigned char*>(out);
    const auto* s = static_cast<const unsigned char*>(source);
    if (n > 128) {
        std::memcpy(o, s, n);
    } else if (n >= 16) {
        for (std::size_t done = 0; done + 16 < n; done += 16) std::memcpy(o + done, s + done, 16);
        std::memcpy(o + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(o, s, 8);
        std::memcpy(o + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(o, s, 4);
        std::memcpy(o + n - 4, s + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) o[i] = s[i];
    }
}

// Writes forward with no checks: its caller has measured the bytes beforehand.
class ByteWriter {
public:
    explicit ByteWriter(void* data) : next_(static_cast<unsigned char*>(data)) {}

    template <class T>
    void Write(T value) {
        static_assert(std::is_unsigned_v<T>);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(next_, &value, sizeof(T));
        } else {
            for (std::size_t i = 0; i < sizeof(T); ++i) next_[i] = static_cast<unsigned char>(value >> (8 * i));
        }
        next_ += sizeof(T);
    }

    void WriteBytes(const void* bytes, std::size_t length) {
        CopyBytes(next_, bytes, length);
        next_ += length;
    }

    unsigned char* position() const { return next_; }

private:
    unsigned char* next_;
};

}  // namespace attrclient
