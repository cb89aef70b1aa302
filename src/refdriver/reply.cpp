/*
 * Puts a bag or a single dword into the caller's output: `*returned` is zeroed, the size needed is
 * held against the room, and AskForMore answers when it falls short.
 */
#include "refdriver/reply.h"

#include "bag/byte_cursor.h"
#include "refdriver/statuses.h"

namespace attrclient::refdriver {
namespace {

std::uint32_t AskForMore(std::uint32_t needed, void* output, std::uint32_t outputSize, std::uint32_t* returned) {
    // Leaves `*returned` at the 0 its callers set.
    if (output == nullptr || outputSize < sizeof(std::uint32_t)) return kErrorInsufficientBuffer;
    ByteWriter(output).Write<std::uint32_t>(needed);
    *returned = sizeof(std::uint32_t);
    return kErrorMoreData;
}

}  // namespace

std::uint32_t WriteBagReply(NameBag& reply, void* output, std::uint32_t outputSize, std::uint32_t* returned) {
    *returned = 0;
    const std::uint32_t needed = reply.SerializedSize();
    // The size saturates for a bag the format cannot carry; no buffer would do.
    if (needed == UINT32_MAX) return kErrorGenFailure;
    // A 100-byte bag offered 40 bytes writes 100 there and sets `*returned` to 4.
    if (output == nullptr || outputSize < needed) return AskForMore(needed, output, outputSize, returned);
    if (Failed(reply.Serialize(output, outputSize))) return kErrorGenFailure;
    *returned = needed;
    return kErrorSuccess;
}

std::uint32_t WriteDwordReply(std::uint32_t value, void* output, std::uint32_t outputSize,
                              std::uint32_t* returned) {
    *returned = 0;
    // AskForMore tests for the same four bytes, so a short output here always ends in
    // kErrorInsufficientBuffer, never kErrorMoreData.
    if (output == nullptr || outputSize < sizeof value) return AskForMore(sizeof value, output, outputSize, returned);
    ByteWriter(output).Write<std::uint32_t>(value);
    *returned = sizeof value;
    return kErrorSuccess;
}

}  // namespace attrclient::refdriver
