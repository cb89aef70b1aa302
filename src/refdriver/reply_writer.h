// A reply bag written straight into the caller's output while it fits, its
// size counted either way, so that the reply-size rule needs no buffer of its
// own: a reply that does not fit fails with ERROR_MORE_DATA and that size.
// Given a block for the overflow, the writer moves the reply there once it
// outgrows the output and completes it, so that the engine can keep it for
// the caller's retry instead of answering the request a second time.
// Every entry goes out with its modified flag clear: what the driver sends is
// what it holds. The writer keeps names apart only as far as its callers do.
#pragma once

#include "wire/entry_writer.h"
#include "wire/value_types.h"
#include "refdriver/charged_block.h"
#include "refdriver/units.h"
#include "refdriver/value_sink.h"

#include <cstdint>

namespace attrclient::refdriver {

class ReplyWriter {
public:
    // `overflow` may be null: then a reply that does not fit is only measured,
    // as it is when the overflow's memory cannot be had or its budget is spent.
    ReplyWriter(void* output, std::uint32_t capacity, ChargedBlock* overflow = nullptr)
        : out_(static_cast<unsigned char*>(output)), capacity_(output != nullptr ? capacity : 0), overflow_(overflow) {}

    // Appends an entry of a dword, qword, byte (little-endian `bytes`), string
    // or binary value. Inline where the entry fits the output, which is every
    // entry of a reply that fits.
    void Add(Units name, std::int8_t type, const void* bytes, std::uint32_t size) {
        const std::uint32_t nameBytes = name.bytes();
        const std::uint32_t entrySize = WireEntryBytes(nameBytes, type, size);
        unsigned char* at = !overflowing_ && size_ + entrySize <= capacity_ ? out_ + size_ : Room(entrySize);
        if (at != nullptr)
            WriteWireEntry(at, name.data, static_cast<std::uint16_t>(nameBytes), type, false, bytes, size);
        Count(entrySize);
    }
    void AddDword(Units name, std::uint32_t value);

    // Room at the end of the reply where a value of up to `capacity` bytes
    // may be read as a store keeps it (its type byte, then its bytes), so
    // that AddRead makes it an entry where it lies; null when there is none
    // (the reply is only measured there), and then the value goes to Add.
    // The room lasts until the next call on the writer.
    unsigned char* ReadRoom(Units name, std::uint32_t capacity);
    // Appends the value read into the room ReadRoom gave last, for the same
    // name: `size` bytes of `type` after the type byte.
    void AddRead(Units name, std::int8_t type, std::uint32_t size);

    // Whether a reply that will grow by about `expected` more bytes, in
    // values of about `valueBytes`, is better measured than kept. Asking a
    // value's size costs a system call (0.47 us on tmpfs); keeping the reply
    // costs a copy of each value on the retry, which is more for values of
    // 48 KB, and of 16 KB once the reply outgrows the caches (1 MB: the copy
    // then runs at memory speed): in paired runs 256 x 60 KB took 13 to 22%
    // less, 64 x 60 KB 8 to 13%, 8 x 60 KB up to 6%, 8 x 32 KB no less. It
    // must also come to more than twice the output, so that its retry,
    // offered the size named and read straight into that output, is not
    // measured again unless its values doubled in between: one that outgrows
    // its output then is kept.
    bool MeasuresRest(std::uint64_t expected, std::uint32_t valueBytes) const {
        const std::uint64_t end = size_ + expected;
        const std::uint32_t worth = end >= kUncachedReplyBytes ? kSmallestMeasuredValue : 48 * 1024;
        return valueBytes >= worth && end >= kSmallestMeasuredReply && end > 2 * std::uint64_t{capacity_};
    }
    static constexpr std::uint32_t kSmallestMeasuredValue = ValueSink::kSmallestMeasuredValue;
    static constexpr std::uint64_t kSmallestMeasuredReply = 256 * 1024;
    static constexpr std::uint64_t kUncachedReplyBytes = 1024 * 1024;
    // Counts the entry of a value whose content (its type byte, then its
    // bytes) has `contentBytes`, as large as any such entry is, and nothing
    // more is written: the reply cannot be kept, and its retry is answered
    // afresh. False, and nothing counted, when the entry might fit the
    // output: the value is then to be read and added.
    bool Measure(Units name, std::uint32_t contentBytes);

    std::uint32_t count() const { return count_; }
    // Forgets every entry added.
    void Reset();

    // Writes the header; the result is the call's system error. An output too
    // small even for the four-byte size fails with ERROR_INSUFFICIENT_BUFFER.
    // A reply that did not fit fails with ERROR_MORE_DATA; the overflow block,
    // unless it is empty, then holds all of its `size()` bytes.
    std::uint32_t Finish(std::uint32_t* returned);

    std::uint64_t size() const { return size_; }

private:
    // Where an entry of `entrySize` bytes goes, or null when it is only counted.
    unsigned char* Room(std::uint32_t entrySize);
    // Makes the overflow block hold `end` bytes, keeping its first `keep`;
    // when that cannot be had the reply is measured only from here on.
    bool ReserveOverflow(std::uint64_t end, std::uint64_t keep);
    // The same, but a failure leaves the block as it was.
    bool GrowOverflow(std::uint64_t end, std::uint64_t keep);
    void Count(std::uint32_t entrySize) {
        size_ += entrySize;
        ++count_;
        if (entrySize > maxItemSize_) maxItemSize_ = entrySize;
    }
    void WriteHeader(unsigned char* at) const;

    unsigned char* out_;
    std::uint32_t capacity_;
    ChargedBlock* overflow_;
    bool overflowing_ = false;  // the entries are in the overflow block
    bool lost_ = false;         // its memory could not be had: measured only
    unsigned char* readRoom_ = nullptr;  // where the entry ReadRoom made room for starts
    bool readAhead_ = false;             // ... in the overflow, while the entries are in the output
    std::uint64_t size_ = 16;  // the header comes first
    std::uint32_t count_ = 0;
    std::uint32_t maxItemSize_ = 0;
};

// A four-byte reply under the same rule: the transaction id of an open, the
// status of an update.
std::uint32_t WriteDwordReply(std::uint32_t value, void* output, std::uint32_t outputSize,
                              std::uint32_t* returned);

}  // namespace attrclient::refdriver
