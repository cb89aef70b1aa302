#include "refdriver/reply_writer.h"

#include "clientdll/bag/byte_cursor.h"
#include "clientdll/bag/entry_writer.h"
#include "clientdll/bag/value_types.h"
#include "refdriver/statuses.h"

#include <cstring>
#include <utility>

namespace attrclient::refdriver {
namespace {

// The first overflow block: room for a reply of a good many small values.
constexpr std::size_t kFirstOverflowBytes = 16 * 1024;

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

bool ReplyWriter::GrowOverflow(std::uint64_t end, std::uint64_t keep) {
    if (end <= overflow_->size()) return true;
    std::size_t bytes = overflow_->size() > kFirstOverflowBytes ? overflow_->size() : kFirstOverflowBytes;
    while (bytes < end) bytes *= 2;
    return end <= UINT32_MAX && overflow_->Resize(bytes, static_cast<std::size_t>(keep));
}

bool ReplyWriter::ReserveOverflow(std::uint64_t end, std::uint64_t keep) {
    if (GrowOverflow(end, keep)) return true;
    // Measured only from here on; the retry is answered afresh.
    lost_ = true;
    overflow_->Reset();
    return false;
}

unsigned char* ReplyWriter::Room(std::uint32_t entrySize) {
    const std::uint64_t end = size_ + entrySize;
    if (!overflowing_) {
        if (end <= capacity_) return out_ + size_;
        if (overflow_ == nullptr) return nullptr;
        overflowing_ = true;
        if (!ReserveOverflow(end, 0)) return nullptr;
        // Up to here every entry went into the output (none when it has no room).
        if (size_ > kBagHeaderBytes)
            std::memcpy(overflow_->data() + kBagHeaderBytes, out_ + kBagHeaderBytes,
                        static_cast<std::size_t>(size_ - kBagHeaderBytes));
        return overflow_->data() + size_;
    }
    if (lost_ || !ReserveOverflow(end, size_)) return nullptr;
    return overflow_->data() + size_;
}

// The room is laid out as a string or binary entry whose 16-bit length ends
// in the stored type byte, so that the value needs no move: ahead of it go
// the name's length, the name, the type byte and the length's first byte.
unsigned char* ReplyWriter::ReadRoom(Units name, std::uint32_t capacity) {
    readRoom_ = nullptr;
    readAhead_ = false;
    const std::uint64_t lead = sizeof(std::uint16_t) + name.bytes() + 2;
    const std::uint64_t end = size_ + lead + capacity;
    if (!overflowing_ && end <= capacity_) {
        readRoom_ = out_ + size_;
    } else {
        // Entries already in the output move to the overflow only when the
        // value read turns out not to fit there. No memory is taken for a
        // value that may yet fit: only a reply that overflows, or memory
        // already held, gives room there.
        if (overflow_ == nullptr || lost_ || (!overflowing_ && !*overflow_) ||
            !GrowOverflow(end, overflowing_ ? size_ : 0))
            return nullptr;
        readRoom_ = overflow_->data() + size_;
        readAhead_ = !overflowing_;
    }
    return readRoom_ + lead;
}

void ReplyWriter::AddRead(Units name, std::int8_t type, std::uint32_t size) {
    const std::uint32_t nameBytes = name.bytes();
    const std::uint32_t entrySize = WireEntryBytes(nameBytes, type, size);
    unsigned char* at = readRoom_;
    readRoom_ = nullptr;
    unsigned char* typeByte = at + sizeof(std::uint16_t) + nameBytes;
    // A scalar has no length: its bytes move down to the type byte.
    if (!IsBlobType(type)) std::memmove(typeByte + 1, typeByte + 3, size);
    else ByteWriter(typeByte + 1).Write<std::uint16_t>(static_cast<std::uint16_t>(size));
    *typeByte = static_cast<unsigned char>(type & kTypeByteCode);
    ByteWriter(at).Write<std::uint16_t>(static_cast<std::uint16_t>(nameBytes));
    std::memcpy(at + sizeof(std::uint16_t), name.data, nameBytes);
    if (readAhead_) {
        // Read into the overflow ahead of need.
        if (size_ + entrySize <= capacity_) {
            std::memcpy(out_ + size_, at, entrySize);
        } else {
            overflowing_ = true;
            if (size_ > kBagHeaderBytes)
                std::memcpy(overflow_->data() + kBagHeaderBytes, out_ + kBagHeaderBytes,
                            static_cast<std::size_t>(size_ - kBagHeaderBytes));
        }
    }
    Count(entrySize);
}

bool ReplyWriter::Measure(Units name, std::uint32_t contentBytes) {
    const std::uint32_t entrySize = WireEntryBytes(name.bytes(), kTypeBinary, contentBytes - 1);
    if (!overflowing_ && size_ + entrySize <= capacity_) return false;
    overflowing_ = true;
    lost_ = true;
    Count(entrySize);
    return true;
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
    overflowing_ = false;
    lost_ = false;
}

void ReplyWriter::WriteHeader(unsigned char* at) const {
    WriteBagHeader(at, count_, maxItemSize_, static_cast<std::uint32_t>(size_ - kBagHeaderBytes));
}

std::uint32_t ReplyWriter::Finish(std::uint32_t* returned) {
    *returned = 0;
    if (size_ > capacity_) {
        if (overflow_ != nullptr) {
            // Complete only when every entry went into the block.
            if (overflowing_ && !lost_) WriteHeader(overflow_->data());
            else overflow_->Reset();
        }
        return AskForMore(size_, out_, capacity_, returned);
    }
    WriteHeader(out_);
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
