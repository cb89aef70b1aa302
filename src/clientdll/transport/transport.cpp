#include "clientdll/transport/transport.h"

#include "wire/protocol.h"
#include "clientdll/component/failed_call.h"
#include "clientdll/trace/trace.h"

#include <cstring>

namespace attrclient {

ResultCode SerializeRequest(NameBag& bag, ScratchBuffer& buffer, std::uint32_t* size) {
    const std::uint32_t n = bag.SerializedSize();
    if (!buffer.Reserve(n)) return kOutOfMemory;
    ATTR_RETURN_IF_FAILED(bag.Serialize(buffer.data(), n));
    *size = n;
    return kOk;
}

ResultCode SendBag(platform::Handle device, std::uint32_t code, NameBag& request, NameBag& reply) {
    ScratchBuffer buffer;
    std::uint32_t size = 0;
    ATTR_RETURN_IF_FAILED(SerializeRequest(request, buffer, &size));
    return SendRaw(device, code, buffer.data(), size, reply);
}

namespace {

ResultCode Exchange(platform::Handle device, std::uint32_t code, const void* input, std::uint32_t inputSize,
                    NameBag& reply, NameBag::DwordToTake* status) {
    auto& sys = platform::System();
    ScratchBuffer buffer;
    std::uint32_t offered = protocol::kInitialReplySize;
    std::uint32_t returned = 0;
    for (std::uint32_t call = 1;; ++call) {
        returned = 0;
        // A driver that fails with ERROR_MORE_DATA without writing the size it
        // needs then reads as needing 0, not as whatever the storage held. The
        // buffer always has four bytes: inline storage, or a block over 2048.
        std::memset(buffer.data(), 0, sizeof(std::uint32_t));
        if (sys.DeviceIoControl(device, code, input, inputSize, buffer.data(), offered, &returned)) break;
        const std::uint32_t error = LastSystemError();
        if (error != platform::kErrorMoreData) return TraceFailedCall(trace_points::TransportRequestFailed, error);
        if (call == protocol::kMaxDeviceCalls) {
            ATTR_TRACE(trace_points::TransportReplyTooLarge);
            return kMoreData;
        }
        // A needed size below 4 bytes still lies in the inline storage, so the
        // four bytes can always be read.
        std::uint32_t needed = 0;
        std::memcpy(&needed, buffer.data(), sizeof needed);
        if (!buffer.Reserve(needed)) return kOutOfMemory;
        offered = needed;
    }
    if (returned > offered) {
        // The platform never reports more than it was offered; a count that does
        // is not trusted and nothing past the buffer is read.
        ATTR_TRACE(trace_points::TransportRequestFailed, TraceDword{platform::kErrorGenFailure});
        return ResultFromSystemError(platform::kErrorGenFailure);
    }
    if (returned == 0) {
        reply.Clear();
        return kOk;
    }
    const ResultCode parsed = status != nullptr ? reply.DeserializeTaking(buffer.data(), returned, *status)
                                                : reply.Deserialize(buffer.data(), returned);
    if (Failed(parsed)) {
        ATTR_TRACE(trace_points::TransportReplyMalformed, TraceDword{static_cast<std::uint32_t>(parsed)});
        return parsed;
    }
    return kOk;
}

}  // namespace

ResultCode SendRaw(platform::Handle device, std::uint32_t code, const void* input, std::uint32_t inputSize,
                   NameBag& reply) {
    return Exchange(device, code, input, inputSize, reply, nullptr);
}

ResultCode SendRaw(platform::Handle device, std::uint32_t code, const void* input, std::uint32_t inputSize,
                   NameBag& reply, NameBag::DwordToTake& status) {
    return Exchange(device, code, input, inputSize, reply, &status);
}

ResultCode SendBagNoReply(platform::Handle device, std::uint32_t code, NameBag& request) {
    ScratchBuffer buffer;
    std::uint32_t size = 0;
    ATTR_RETURN_IF_FAILED(SerializeRequest(request, buffer, &size));
    std::uint32_t returned = 0;
    if (!platform::System().DeviceIoControl(device, code, buffer.data(), size, nullptr, 0, &returned))
        return TraceFailedCall(trace_points::TransportNoReplyFailed, LastSystemError());
    return kOk;
}

}  // namespace attrclient
