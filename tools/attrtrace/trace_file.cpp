/*
 * Cuts a byte stream into trace records, each a fixed header followed by a body of length-prefixed
 * pieces. Next checks the header, reads the body in one go and decodes both into a local record,
 * which reaches the caller only once every byte is accounted for. The first malformed record sets
 * a flag that makes later calls fail without touching the stream.
 */
#include "trace_file.h"

#include <cstring>

namespace attrtrace {
namespace {

constexpr char kMagic[4] = {'A', 'T', 'R', 'C'};
// A record is never larger than this; a bigger size means the bytes are not a record.
constexpr std::uint32_t kMaxRecordSize = 64u << 20;

// Builds the value byte by byte, so neither host byte order nor alignment matters. The caller must
// ensure sizeof(T) readable bytes. Bytes 34 01 (hex) give 0x0134.
template <class T>
T ReadLe(const unsigned char* at) {
    T value = 0;
    // The inner cast widens the byte first; shifting a plain int by up to 56 bits would be
    // undefined.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(at[i]) << (8 * i));
    return value;
}

}  // namespace

TraceFileReader::Status TraceFileReader::Next(TraceRecord& record) {
    if (failed_) return Status::Malformed;
    unsigned char header[kRecordHeaderSize];
    in_.read(reinterpret_cast<char*>(header), sizeof header);
    const std::streamsize got = in_.gcount();
    // Only a stop exactly between records is a clean end; 1 to 51 bytes count as malformed.
    if (got == 0) return Status::End;
    auto fail = [&] {
        failed_ = true;
        return Status::Malformed;
    };
    if (got != static_cast<std::streamsize>(sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return fail();
    const std::uint32_t size = ReadLe<std::uint32_t>(header + 4);
    // The size includes the header, so the lower bound keeps the subtraction below from wrapping,
    // and the upper one limits the allocation.
    if (size < kRecordHeaderSize || size > kMaxRecordSize) return fail();

    std::vector<unsigned char> body(size - kRecordHeaderSize);
    in_.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size()));
    if (in_.gcount() != static_cast<std::streamsize>(body.size())) return fail();

    TraceRecord r;
    r.sequence = ReadLe<std::uint32_t>(header + 8);
    r.processId = ReadLe<std::uint32_t>(header + 12);
    r.time = ReadLe<std::uint64_t>(header + 16);
    r.threadId = ReadLe<std::uint32_t>(header + 24);
    r.messageFlags = ReadLe<std::uint32_t>(header + 28);
    r.component.Data1 = ReadLe<std::uint32_t>(header + 32);
    r.component.Data2 = ReadLe<std::uint16_t>(header + 36);
    r.component.Data3 = ReadLe<std::uint16_t>(header + 38);
    std::memcpy(r.component.Data4, header + 40, 8);
    r.number = ReadLe<std::uint16_t>(header + 48);
    const std::uint16_t count = ReadLe<std::uint16_t>(header + 50);

    std::size_t at = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (body.size() - at < 4) return fail();
        const std::uint32_t length = ReadLe<std::uint32_t>(body.data() + at);
        at += 4;
        // Compared with what is left, as at + length could overflow. In a 9-byte body, a length of
        // 5 just fits after its 4-byte prefix.
        if (length > body.size() - at) return fail();
        r.pieces.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(at),
                              body.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    if (at != body.size()) return fail();
    record = std::move(r);
    // Advanced only on success, so after a failure it still marks where the bad record began.
    offset_ += size;
    return Status::Record;
}

}  // namespace attrtrace
