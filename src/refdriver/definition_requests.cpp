// IOCTL_ATTR_GET_DEFINITION, IOCTL_ATTR_ENUM_DEFINITIONS and IOCTL_ATTR_STORE_DEFINITION.
#include "bag/key_name.h"
#include "bag/name_bag.h"
#include "bag/text.h"
#include "driver/protocol.h"
#include "frame/allocation.h"
#include "refdriver/definition_bag.h"
#include "refdriver/reply.h"
#include "refdriver/request_bag.h"
#include "refdriver/requests.h"
#include "refdriver/statuses.h"

namespace attrclient::refdriver {
namespace {

// An attribute name as the enumeration reply can carry it: the entry's own
// name, so at most 12 units, and never one of the reserved keys.
bool IsAttributeName(Units name) { return IsValueName(name); }

bool IsAttributeType(std::uint32_t type) { return type >= 1 && type <= 3; }


// The one definition of a get-definition reply.
class DefinitionReplySink final : public IDefinitionSink {
public:
    explicit DefinitionReplySink(NameBag& reply) : reply_(reply) {}
    StoreStatus Take(const Definition& definition) override {
        reply_.Clear();
        return Failed(FillDefinitionBag(reply_, definition)) ? StoreStatus::NoMemory : StoreStatus::Ok;
    }

private:
    NameBag& reply_;
};

// Each definition as a binary entry named after it, holding its bag.
class EnumerationSink final : public IDefinitionSink {
public:
    explicit EnumerationSink(NameBag& reply) : reply_(reply) {}
    StoreStatus Take(const Definition& definition) override {
        // A definition the reply could not name or hold is not one this driver stored.
        if (!IsAttributeName(definition.name) || DefinitionBagBytes(definition) > kMaxValueBytes)
            return StoreStatus::Ok;
        NameBag one;
        if (Failed(FillDefinitionBag(one, definition))) return StoreStatus::NoMemory;
        const std::uint32_t size = one.SerializedSize();
        HeapBlock bytes(size);
        if (!bytes || Failed(one.Serialize(bytes.data(), size))) return StoreStatus::NoMemory;
        const CountedString name = CountedOf(definition.name);
        return Failed(reply_.SetBinary(&name, bytes.data(), size)) ? StoreStatus::NoMemory : StoreStatus::Ok;
    }

private:
    NameBag& reply_;
};

}  // namespace

std::uint32_t GetDefinitionRequest(IDefinitionStore& definitions, const RequestBuffers& io) {
    RequestBag request;
    const ResultCode parsed = request.Parse(io.input, io.inputSize);
    if (Failed(parsed)) return ErrorOfParse(parsed);
    Text nameText, clientText;
    ResultCode failure = kOk;
    if (!request.GetText(KeyName(protocol::kAttrName), nameText, &failure) ||
        !request.GetText(KeyName(protocol::kClientName), clientText, &failure))
        return failure == kOutOfMemory ? kErrorOutOfMemory : kErrorInvalidParameter;
    const Units name = UnitsOf(nameText), client = UnitsOf(clientText);
    if (!IsAttributeName(name)) return kErrorNotFound;
    NameBag reply;
    DefinitionReplySink sink(reply);
    const StoreStatus found = definitions.Get(client, name, sink);
    if (found != StoreStatus::Ok) return ErrorOf(found);
    if (reply.Count() == 0) return kErrorNotFound;
    return WriteBagReply(reply, io.output, io.outputSize, io.returned);
}

std::uint32_t EnumDefinitionsRequest(IDefinitionStore& definitions, const RequestBuffers& io) {
    // Raw units with no terminator; the bytes may lie at any address.
    if (io.inputSize % sizeof(char16) != 0) return kErrorInvalidParameter;
    Text client;
    if (Failed(client.Assign(static_cast<const char16*>(io.input), io.inputSize / sizeof(char16))))
        return kErrorOutOfMemory;
    NameBag reply;
    EnumerationSink sink(reply);
    const StoreStatus listed =
        definitions.List(UnitsOf(client), sink);
    if (listed != StoreStatus::Ok) return ErrorOf(listed);
    return WriteBagReply(reply, io.output, io.outputSize, io.returned);
}

std::uint32_t StoreDefinitionRequest(IDefinitionStore& definitions, const RequestBuffers& io) {
    RequestBag request;
    const ResultCode parsed = request.Parse(io.input, io.inputSize);
    if (Failed(parsed)) return ErrorOfParse(parsed);
    Definition definition;
    Text name, description, owner, provider, client;
    ResultCode failure = kOk;
    if (!request.GetDword(KeyName(protocol::kAttrType), &definition.type) ||
        !request.GetDword(KeyName(protocol::kAttrFlags), &definition.flags) ||
        !request.GetDword(KeyName(protocol::kAttrPrvFlag), &definition.providerFlag) ||
        !request.GetText(KeyName(protocol::kAttrName), name, &failure) ||
        !request.GetText(KeyName(protocol::kAttrDesc), description, &failure) ||
        !request.GetText(KeyName(protocol::kAttrOwner), owner, &failure) ||
        !request.GetText(KeyName(protocol::kAttrProvidr), provider, &failure) ||
        !request.GetText(KeyName(protocol::kClientName), client, &failure))
        return failure == kOutOfMemory ? kErrorOutOfMemory : kErrorInvalidParameter;
    definition.name = UnitsOf(name);
    definition.description = UnitsOf(description);
    definition.owner = UnitsOf(owner);
    definition.provider = UnitsOf(provider);
    // Refused here rather than stored: the library could not read such a
    // definition back, nor an enumeration could carry it.
    if (!IsAttributeName(definition.name) || !IsAttributeType(definition.type) ||
        DefinitionBagBytes(definition) > kMaxValueBytes)
        return kErrorInvalidParameter;
    return ErrorOf(definitions.Put(UnitsOf(client), definition));
}

}  // namespace attrclient::refdriver
