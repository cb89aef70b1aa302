#include "refdriver/posix/value_reference.h"

#include <bit>
#include <cstring>

namespace attrclient::refdriver::posix {
namespace {

constexpr unsigned char kVersion = 1;
constexpr unsigned char kKeyedMarkVersion = 2;

// Little-endian on every host: one load or store where the host is too.
void Put64(unsigned char* out, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    // Copied bytewise because the numbers start at offset 18, which is not aligned for 64 bits.
    std::memcpy(out, &value, sizeof value);
}

std::uint64_t Get64(const unsigned char* in) {
    std::uint64_t value = 0;
    std::memcpy(&value, in, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

}  // namespace

void EncodeReference(const ValueReference& reference, unsigned char (&out)[kReferenceBytes]) {
    out[0] = kReferenceTag;
    out[1] = kVersion;
    std::memcpy(out + 2, reference.store.bytes, kStoreIdBytes);
    unsigned char* at = out + 2 + kStoreIdBytes;
    Put64(at, static_cast<std::uint64_t>(reference.row));
    Put64(at + 8, reference.file.volume);
    Put64(at + 16, reference.file.file);
    Put64(at + 24, reference.file.guard);
}

bool DecodeReference(const unsigned char* content, std::size_t length, ValueReference* reference) {
    // The length is compared first, so the tag and version bytes are read only when they exist.
    if (length != kReferenceBytes || content[0] != kReferenceTag || content[1] != kVersion) return false;
    std::memcpy(reference->store.bytes, content + 2, kStoreIdBytes);
    const unsigned char* at = content + 2 + kStoreIdBytes;
    reference->row = static_cast<std::int64_t>(Get64(at));
    reference->file = FileIdentity{Get64(at + 8), Get64(at + 16), Get64(at + 24)};
    // A row of 0 or less is refused, though *reference has been overwritten by then.
    return reference->row > 0;
}

void EncodeKeyedMark(const StoreId& store, unsigned char (&out)[kKeyedMarkBytes]) {
    out[0] = kReferenceTag;
    out[1] = kKeyedMarkVersion;
    std::memcpy(out + 2, store.bytes, kKeyedMarkStoreBytes);
}

bool DecodeKeyedMark(const unsigned char* content, std::size_t length, unsigned char (&store)[kKeyedMarkStoreBytes]) {
    if (length != kKeyedMarkBytes || content[0] != kReferenceTag || content[1] != kKeyedMarkVersion) return false;
    std::memcpy(store, content + 2, kKeyedMarkStoreBytes);
    return true;
}

}  // namespace attrclient::refdriver::posix
