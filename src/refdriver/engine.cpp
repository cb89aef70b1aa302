#include "refdriver/engine.h"

#include "wire/byte_cursor.h"
#include "wire/protocol.h"
#include "refdriver/requests.h"
#include "runtime/result.h"
#include "refdriver/statuses.h"

#include <cstring>
#include <utility>

namespace attrclient::refdriver {

namespace {

bool HasBagReply(std::uint32_t code) {
    return code == protocol::IOCTL_ATTR_QUERY_VALUES || code == protocol::IOCTL_ATTR_GET_DEFINITION ||
           code == protocol::IOCTL_ATTR_ENUM_DEFINITIONS;
}

std::uint32_t Dispatch(IValueStore& values, IDefinitionStore& definitions, std::uint32_t code,
                       const RequestBuffers& io) {
    switch (code) {
        case protocol::IOCTL_ATTR_OPEN_FILE: return OpenFileRequest(values, io);
        case protocol::IOCTL_ATTR_QUERY_VALUES: return QueryValuesRequest(values, io);
        case protocol::IOCTL_ATTR_UPDATE_VALUES: return UpdateValuesRequest(values, io);
        case protocol::IOCTL_ATTR_GET_DEFINITION: return GetDefinitionRequest(definitions, io);
        case protocol::IOCTL_ATTR_ENUM_DEFINITIONS: return EnumDefinitionsRequest(definitions, io);
        case protocol::IOCTL_ATTR_STORE_DEFINITION: return StoreDefinitionRequest(definitions, io);
        default: return kErrorInvalidFunction;
    }
}

bool Overlap(const void* a, std::uint32_t aSize, const void* b, std::uint32_t bSize) {
    const auto first = reinterpret_cast<std::uintptr_t>(a), second = reinterpret_cast<std::uintptr_t>(b);
    return aSize != 0 && bSize != 0 && first < second + bSize && second < first + aSize;
}

// A copy of the request's bytes; empty for none, or when memory or the
// budget runs out.
ChargedBlock CopyOf(const void* input, std::uint32_t size, IMemoryBudget* budget) {
    ChargedBlock copy(budget);
    if (size != 0 && copy.Resize(size, 0)) std::memcpy(copy.data(), input, size);
    return copy;
}

// Copies a kept reply to the caller's output in pieces of 64 KB: glibc copies
// a piece with one string move, but a block of 1 MB or more with a vector
// loop, which took 13 to 25% longer for replies of 1 to 16 MB here.
void CopyInPieces(unsigned char* to, const unsigned char* from, std::size_t size) {
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t at = 0; at < size; at += kPiece)
        std::memcpy(to + at, from + at, size - at < kPiece ? size - at : kPiece);
}

}  // namespace

std::uint32_t Engine::Handle(std::uint32_t code, std::uint32_t access, const void* input, std::uint32_t inputSize,
                             void* output, std::uint32_t outputSize, std::uint32_t* returned) {
    std::uint32_t ignored = 0;
    if (returned == nullptr) returned = &ignored;
    *returned = 0;
    // What the I/O manager checks before a driver sees the request; checked
    // here too, since a device served over a socket cannot rely on its client.
    if ((protocol::RequiredAccess(code) & ~access) != 0) return kErrorAccessDenied;
    if (input == nullptr) inputSize = 0;
    if (inputSize > kMaxRequestBytes) {
        kept_.Drop();
        return kErrorInvalidParameter;
    }
    if (output == nullptr) outputSize = 0;
    if (!HasBagReply(code)) {
        kept_.Drop();
        return Dispatch(values_, definitions_, code, RequestBuffers{input, inputSize, output, outputSize, returned});
    }
    // The retry of a request whose reply did not fit: the reply kept, as of the first call.
    if (kept_.Answers(code, input, inputSize) && outputSize >= kept_.size()) {
        CopyInPieces(static_cast<unsigned char*>(output), kept_.bytes(), kept_.size());
        *returned = kept_.size();
        kept_.Drop();
        return kErrorSuccess;
    }
    kept_.Drop();
    // Under buffered transfer the reply overwrites the request, so the
    // request is copied first there; otherwise only when the reply is kept.
    const bool overlapping = Overlap(input, inputSize, output, outputSize);
    ChargedBlock request = overlapping ? CopyOf(input, inputSize, budget_) : ChargedBlock(budget_);
    ChargedBlock* overflow = kept_.memory();
    const bool keeping = !overlapping || inputSize == 0 || request;
    const std::uint32_t error = Dispatch(values_, definitions_, code,
                                         RequestBuffers{input, inputSize, output, outputSize, returned,
                                                        keeping ? overflow : nullptr});
    const bool outgrew = error == kErrorMoreData;
    if (outgrew && keeping && *overflow) {
        if (!overlapping) request = CopyOf(input, inputSize, budget_);
        if (inputSize == 0 || request) {
            kept_.Keep(code, std::move(request), inputSize,
                       ByteReader::Load<std::uint32_t>(static_cast<const unsigned char*>(output)));
            return error;
        }
    }
    kept_.Settle(outgrew);
    return error;
}

std::uint32_t ErrorOfParse(ResultCode parsed) {
    return parsed == kOutOfMemory ? kErrorOutOfMemory : kErrorInvalidParameter;
}

}  // namespace attrclient::refdriver
