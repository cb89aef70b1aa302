// Reading the trace files that the POSIX platform layer writes
// (docs/trace-format.md): one record after another, each whole.
#pragma once

#include <attrclient/attrclient.h>

#include <cstdint>
#include <istream>
#include <vector>

namespace attrtrace {

inline constexpr std::size_t kRecordHeaderSize = 52;

struct TraceRecord {
    std::uint32_t sequence = 0;
    std::uint32_t processId = 0;
    std::uint64_t time = 0;  // nanoseconds since 1970-01-01 UTC
    std::uint32_t threadId = 0;
    std::uint32_t messageFlags = 0;
    ObjectIdentifier component{};
    std::uint16_t number = 0;
    std::vector<std::vector<std::uint8_t>> pieces;
};

class TraceFileReader {
public:
    enum class Status { Record, End, Malformed };

    explicit TraceFileReader(std::istream& in) : in_(in) {}

    // The next record; End at the end of the input, Malformed (and from then
    // on) when the bytes at offset() are not a whole record.
    Status Next(TraceRecord& record);
    // Where the next record begins (or the malformed one began).
    std::uint64_t offset() const { return offset_; }

private:
    std::istream& in_;
    std::uint64_t offset_ = 0;
    bool failed_ = false;
};

}  // namespace attrtrace
