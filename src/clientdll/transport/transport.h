// The request transport: carries bags to the attribute driver over a client's
// device handle and parses the replies. It never opens or closes the handle.
#pragma once

#include "bag/name_bag.h"
#include "clientdll/transport/scratch_buffer.h"
#include "clientdll/component/failed_call.h"
#include "platform/platform.h"

#include <cstdint>

namespace attrclient {

// Bag in, bag out.
ResultCode SendBag(platform::Handle device, std::uint32_t code, NameBag& request, NameBag& reply);
// Raw bytes in, bag out; the reply buffer grows when the driver names the size it needs.
ResultCode SendRaw(platform::Handle device, std::uint32_t code, const void* input, std::uint32_t inputSize,
                   NameBag& reply);
// SendRaw that takes `status` out of the reply as it parses it (see
// NameBag::DeserializeTaking); a reply of no bytes leaves it kNotFound.
ResultCode SendRaw(platform::Handle device, std::uint32_t code, const void* input, std::uint32_t inputSize,
                   NameBag& reply, NameBag::DwordToTake& status);
// Bag in, no output.
ResultCode SendBagNoReply(platform::Handle device, std::uint32_t code, NameBag& request);

// The buffer rule: serialises `bag` into `buffer` (inline up to 2048 bytes,
// else a heap block of exactly the size) and reports the size written.
ResultCode SerializeRequest(NameBag& bag, ScratchBuffer& buffer, std::uint32_t* size);

}  // namespace attrclient
