#include "clientdll/client/query_request.h"

#include "clientdll/bag/entry_writer.h"
#include "clientdll/bag/key_name.h"
#include "clientdll/bag/value_types.h"
#include "clientdll/client/value_name.h"
#include "clientdll/driver/protocol.h"

#include <cstring>

namespace attrclient {
namespace {

bool SameName(const CountedString& a, const CountedString& b) {
    return a.Length == b.Length && std::memcmp(a.Buffer, b.Buffer, a.Length) == 0;
}

unsigned char* WriteDword(unsigned char* at, const CountedString& key, std::uint32_t value) {
    unsigned char bytes[4];
    ByteWriter(bytes).Write<std::uint32_t>(value);
    return WriteWireEntry(at, key.Buffer, key.Length, kTypeDword, true, bytes, sizeof bytes);
}

}  // namespace

ResultCode WriteQueryRequest(const QueryRequest& request, ScratchBuffer& buffer, std::uint32_t* size) {
    using namespace protocol;
    const CountedString clientKey = KeyName(kClientName), txnKey = KeyName(kTxnId),
                        handleKey = KeyName(kFileHandle), flagsKey = KeyName(kQueryFlags),
                        countKey = KeyName(kNumAttrs);
    const std::size_t clientBytes = request.client.size() * sizeof(char16);
    if (clientBytes > kMaxBagValueBytes) return kOutOfMemory;

    CountedString distinct[kMostDirectQueryNames];
    std::uint32_t kept = 0;
    std::uint32_t payload = WireEntryBytes(clientKey.Length, kTypeString, static_cast<std::uint32_t>(clientBytes)) +
                            WireEntryBytes(txnKey.Length, kTypeDword, 0) +
                            WireEntryBytes(handleKey.Length, kTypeDword, 0) +
                            WireEntryBytes(flagsKey.Length, kTypeDword, 0) +
                            WireEntryBytes(countKey.Length, kTypeDword, 0);
    for (std::uint32_t i = 0; i < request.count; ++i) {
        CountedString key;
        ATTR_RETURN_IF_FAILED(CheckValueName(request.names[i], &key));
        bool repeated = false;
        for (std::uint32_t j = 0; j < kept && !repeated; ++j) repeated = SameName(distinct[j], key);
        if (repeated) continue;
        distinct[kept++] = key;
        payload += WireEntryBytes(key.Length, kTypeByte, 0);
    }

    const std::uint32_t total = kBagHeaderBytes + payload;
    if (!buffer.Reserve(total)) return kOutOfMemory;
    unsigned char* at = buffer.data();
    // The largest value: the client name's bytes or a dword's four.
    WriteBagHeader(at, 5 + kept, clientBytes > 4 ? static_cast<std::uint32_t>(clientBytes) : 4, payload);
    at += kBagHeaderBytes;
    at = WriteWireEntry(at, clientKey.Buffer, clientKey.Length, kTypeString, true, request.client.data(),
                        static_cast<std::uint32_t>(clientBytes));
    at = WriteDword(at, txnKey, request.txnId);
    at = WriteDword(at, handleKey, request.fileHandle);
    at = WriteDword(at, flagsKey, request.flags);
    at = WriteDword(at, countKey, request.count);
    const unsigned char one = 1;
    for (std::uint32_t i = 0; i < kept; ++i)
        at = WriteWireEntry(at, distinct[i].Buffer, distinct[i].Length, kTypeByte, true, &one, 1);
    *size = total;
    return kOk;
}

}  // namespace attrclient
