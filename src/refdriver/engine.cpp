#include "refdriver/engine.h"

#include "clientdll/driver/protocol.h"
#include "refdriver/requests.h"
#include "clientdll/frame/result.h"
#include "refdriver/statuses.h"

namespace attrclient::refdriver {

std::uint32_t Engine::Handle(std::uint32_t code, std::uint32_t access, const void* input, std::uint32_t inputSize,
                             void* output, std::uint32_t outputSize, std::uint32_t* returned) {
    std::uint32_t ignored = 0;
    if (returned == nullptr) returned = &ignored;
    *returned = 0;
    // What the I/O manager checks before a driver sees the request; checked
    // here too, since a device served over a socket cannot rely on its client.
    if ((protocol::RequiredAccess(code) & ~access) != 0) return kErrorAccessDenied;
    if (input == nullptr) inputSize = 0;
    if (output == nullptr) outputSize = 0;
    const RequestBuffers io{input, inputSize, output, outputSize, returned};
    switch (code) {
        case protocol::IOCTL_ATTR_OPEN_FILE: return OpenFileRequest(values_, io);
        case protocol::IOCTL_ATTR_QUERY_VALUES: return QueryValuesRequest(values_, io);
        case protocol::IOCTL_ATTR_UPDATE_VALUES: return UpdateValuesRequest(values_, io);
        case protocol::IOCTL_ATTR_GET_DEFINITION: return GetDefinitionRequest(definitions_, io);
        case protocol::IOCTL_ATTR_ENUM_DEFINITIONS: return EnumDefinitionsRequest(definitions_, io);
        case protocol::IOCTL_ATTR_STORE_DEFINITION: return StoreDefinitionRequest(definitions_, io);
        default: return kErrorInvalidFunction;
    }
}

std::uint32_t ErrorOfParse(ResultCode parsed) {
    return parsed == kOutOfMemory ? kErrorOutOfMemory : kErrorInvalidParameter;
}

}  // namespace attrclient::refdriver
