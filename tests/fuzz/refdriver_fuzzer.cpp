// Fuzz target for the reference driver's engine: hostile requests for every
// control code, over in-memory stores so that nothing touches a file. An
// input is a run of requests, each
//
//   u8 selector (bits 0-2: the control code, bit 7: a read-only handle)
//   u16 offered output size, u16 input size, the input bytes
//
// all against one pair of stores, so that updates and stored definitions
// feed the requests after them. Whatever the engine answers must keep the
// rules a caller relies on: no more bytes than offered, a known error, a
// needed size that then fits, replies that are bags with clear flags.
#include "wire/key_name.h"
#include "bag/name_bag.h"
#include "wire/protocol.h"
#include "fuzz_check.h"
#include "refdriver/engine.h"
#include "refdriver/memory_stores.h"
#include "refdriver/statuses.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace attrclient;
using namespace attrclient::refdriver;

constexpr std::uint32_t kCodes[] = {
    protocol::IOCTL_ATTR_OPEN_FILE,        protocol::IOCTL_ATTR_QUERY_VALUES,
    protocol::IOCTL_ATTR_UPDATE_VALUES,    protocol::IOCTL_ATTR_GET_DEFINITION,
    protocol::IOCTL_ATTR_ENUM_DEFINITIONS, protocol::IOCTL_ATTR_STORE_DEFINITION,
    protocol::ControlCode(0x803, protocol::kReadAccess),  // a code the driver does not know
    protocol::ControlCode(0x807, protocol::kWriteAccess),
};

bool KnownError(std::uint32_t error) {
    for (std::uint32_t known : {kErrorSuccess, kErrorInvalidFunction, kErrorAccessDenied, kErrorInvalidHandle,
                                kErrorOutOfMemory, kErrorGenFailure, kErrorInvalidParameter, kErrorDiskFull,
                                kErrorInsufficientBuffer, kErrorMoreData, kErrorNotFound})
        if (error == known) return true;
    return false;
}

bool HasBagReply(std::uint32_t code) {
    return code == protocol::IOCTL_ATTR_QUERY_VALUES || code == protocol::IOCTL_ATTR_GET_DEFINITION ||
           code == protocol::IOCTL_ATTR_ENUM_DEFINITIONS;
}

bool AnyModified(NameBag& bag) {
    char16 units[12];
    CountedString name{0, sizeof units, units};
    for (ResultCode r = bag.FirstName(&name); r == kOk; r = bag.NextName(&name, &name))
        if (bag.IsModified(&name)) return true;
    return false;
}

// What the caller may rely on in a successful bag reply.
void CheckBagReply(std::uint32_t code, const unsigned char* bytes, std::uint32_t size) {
    NameBag reply;
    FUZZ_CHECK(reply.Deserialize(bytes, size) == kOk);
    if (code == protocol::IOCTL_ATTR_QUERY_VALUES) {
        const CountedString returnCode = KeyName(protocol::kReturnCode);
        std::uint32_t status = 0;
        FUZZ_CHECK(reply.GetDword(&returnCode, &status) == kOk);
        FUZZ_CHECK(!AnyModified(reply));
    }
    if (code == protocol::IOCTL_ATTR_ENUM_DEFINITIONS) {
        char16 units[12];
        CountedString name{0, sizeof units, units};
        for (ResultCode r = reply.FirstName(&name); r == kOk; r = reply.NextName(&name, &name)) {
            std::uint32_t length = 0;
            FUZZ_CHECK(reply.GetBinary(&name, nullptr, &length) != kTypeMismatch);
            std::vector<unsigned char> nested(length);
            FUZZ_CHECK(reply.GetBinary(&name, nested.data(), &length) == kOk);
            NameBag definition;
            FUZZ_CHECK(definition.Deserialize(nested.data(), length) == kOk);
        }
    }
}

std::uint32_t Call(Engine& engine, std::uint32_t code, std::uint32_t access, const std::vector<unsigned char>& input,
                   std::uint32_t offered, std::vector<unsigned char>& output, std::uint32_t* returned) {
    // Exact sizes, so that a read or write past either end is caught.
    std::vector<unsigned char> in(input);
    output.assign(offered, 0xA5);
    *returned = 0;
    return engine.Handle(code, access, in.empty() ? nullptr : in.data(), static_cast<std::uint32_t>(in.size()),
                         output.empty() ? nullptr : output.data(), offered, returned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryValueStore values;
    MemoryDefinitionStore definitions;
    // Handles 1 to 6 name three files, two handles each; others name none.
    for (std::uint32_t handle = 1; handle <= 6; ++handle)
        if (!values.BindHandle(handle, (handle + 1) / 2)) return 0;
    Engine engine(values, definitions);

    std::size_t at = 0;
    while (size - at >= 5) {
        const std::uint8_t selector = data[at];
        const std::uint32_t offered = static_cast<std::uint32_t>(data[at + 1] | data[at + 2] << 8);
        std::size_t length = static_cast<std::size_t>(data[at + 3] | data[at + 4] << 8);
        at += 5;
        if (length > size - at) length = size - at;
        const std::vector<unsigned char> input(data + at, data + at + length);
        at += length;

        const std::uint32_t code = kCodes[selector & 7];
        const std::uint32_t access = (selector & 0x80) != 0 ? 1 : 3;
        std::vector<unsigned char> output;
        std::uint32_t returned = 0;
        const std::uint32_t error = Call(engine, code, access, input, offered, output, &returned);
        FUZZ_CHECK(KnownError(error));
        FUZZ_CHECK(returned <= offered);
        if ((protocol::RequiredAccess(code) & ~access) != 0) FUZZ_CHECK(error == kErrorAccessDenied);

        if (error == kErrorMoreData) {
            FUZZ_CHECK(returned == 4);
            std::uint32_t needed = 0;
            std::memcpy(&needed, output.data(), 4);
            FUZZ_CHECK(needed > offered);
            // Asking did not change anything: the size named is the size that fits.
            FUZZ_CHECK(HasBagReply(code));
            std::vector<unsigned char> again;
            FUZZ_CHECK(Call(engine, code, access, input, needed, again, &returned) == kErrorSuccess);
            FUZZ_CHECK(returned == needed);
            CheckBagReply(code, again.data(), returned);
            continue;
        }
        if (error != kErrorSuccess) continue;
        if (code == protocol::IOCTL_ATTR_OPEN_FILE || code == protocol::IOCTL_ATTR_UPDATE_VALUES)
            FUZZ_CHECK(returned == 4);
        if (code == protocol::IOCTL_ATTR_OPEN_FILE) {
            std::uint32_t id = 0;
            std::memcpy(&id, output.data(), 4);
            FUZZ_CHECK(id != 0);
        }
        if (HasBagReply(code)) {
            FUZZ_CHECK(returned >= 16);
            CheckBagReply(code, output.data(), returned);
        }
        if (code == protocol::IOCTL_ATTR_STORE_DEFINITION) FUZZ_CHECK(returned == 0);
    }
    return 0;
}
