// TEMPORARY: a placeholder that answers the open request until the protocol
// engine can be linked; to be replaced by the engine.
#include "engine_host.h"

#include "driver/protocol.h"

#include <cstring>

namespace attrdrv {

NTSTATUS EngineHost::Start() { return STATUS_SUCCESS; }
void EngineHost::Stop() {}

NTSTATUS EngineHost::Answer(std::uint32_t code, const void* input, std::uint32_t inputSize, ReplyBuffer& reply) {
    namespace protocol = attrclient::protocol;
    if (code == protocol::IOCTL_ATTR_OPEN_FILE || code == protocol::IOCTL_ATTR_UPDATE_VALUES) {
        reply.block = attrclient::HeapBlock(4);
        if (!reply.block) return STATUS_INSUFFICIENT_RESOURCES;
        const std::uint32_t value = code == protocol::IOCTL_ATTR_OPEN_FILE ? ++nextTransaction_ : 0;
        std::memcpy(reply.block.data(), &value, 4);
        reply.size = 4;
        return STATUS_SUCCESS;
    }
    if (code == protocol::IOCTL_ATTR_ENUM_DEFINITIONS) {
        // Echo, big enough to test the overflow path.
        reply.block = attrclient::HeapBlock(inputSize);
        if (inputSize != 0 && !reply.block) return STATUS_INSUFFICIENT_RESOURCES;
        if (inputSize != 0) std::memcpy(reply.block.data(), input, inputSize);
        reply.size = inputSize;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace attrdrv
