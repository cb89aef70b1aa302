#include "refdriver/reply_writer.h"

#include "clientdll/bag/byte_cursor.h"
#include "clientdll/bag/wire_format.h"
#include "refdriver/statuses.h"
#include "refdriver/stores.h"

namespace attrclient::refdriver {
namespace {

std::uint32_t AskForMore(std::uint64_t needed, unsigned char* output, std::uint32_t capacity,
                         std::uint32_t* returned) {
    // No buffer could hold a bag larger than the format can say.
    if (needed > UINT32_MAX) return kErrorGenFailure;
    if (output == nullptr || capacity < sizeof(std::uint32_t)) return kErrorInsufficientBuffer;
    ByteWriter(output).Write<std::uint32_t>(static_cast<std::uint32_t>(needed));
    *returned = sizeof(std::uint32_t);
    return kErrorMoreData;
}

}  // namespace

void ReplyWriter::Add(Units name, std::int8_t type, const void* bytes, std::uint32_t size) {
    const bool blob = type == kTypeString || type == kTypeBinary;
    const std::uint32_t nameBytes = name.bytes();
    const std::uint32_t entrySize = 2 + nameBytes + 1 + (blob ? 2 : 0) + size;
    if (size_ + entrySize <= capacity_) {
        ByteWriter writer(out_ + size_);
        writer.Write<std::uint16_t>(static_cast<std::uint16_t>(nameBytes));
        writer.WriteBytes(name.data, nameBytes);
        writer.Write<std::uint8_t>(static_cast<std::uint8_t>(type));
        if (blob) writer.Write<std::uint16_t>(static_cast<std::uint16_t>(size));
        writer.WriteBytes(bytes, size);
    }
    size_ += entrySize;
    ++count_;
    if (entrySize > maxItemSize_) maxItemSize_ = entrySize;
}

void ReplyWriter::AddDword(Units name, std::uint32_t value) {
    unsigned char bytes[4];
    ByteWriter(bytes).Write<std::uint32_t>(value);
    Add(name, kTypeDword, bytes, sizeof bytes);
}

void ReplyWriter::Reset() {
    size_ = kBagHeaderBytes;
    count_ = 0;
    maxItemSize_ = 0;
}

std::uint32_t ReplyWriter::Finish(std::uint32_t* returned) {
    *returned = 0;
    if (size_ > capacity_) return AskForMore(size_, out_, capacity_, returned);
    ByteWriter header(out_);
    header.Write<std::uint32_t>(kBagMagic);
    header.Write<std::uint32_t>(count_);
    header.Write<std::uint32_t>(maxItemSize_);
    header.Write<std::uint32_t>(static_cast<std::uint32_t>(size_ - kBagHeaderBytes));
    *returned = static_cast<std::uint32_t>(size_);
    return kErrorSuccess;
}

std::uint32_t WriteDwordReply(std::uint32_t value, void* output, std::uint32_t outputSize,
                              std::uint32_t* returned) {
    *returned = 0;
    auto* out = static_cast<unsigned char*>(output);
    if (out == nullptr || outputSize < sizeof value) return AskForMore(sizeof value, out, outputSize, returned);
    ByteWriter(out).Write<std::uint32_t>(value);
    *returned = sizeof value;
    return kErrorSuccess;
}

}  // namespace attrclient::refdriver
