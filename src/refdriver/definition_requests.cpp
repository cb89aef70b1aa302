// IOCTL_ATTR_GET_DEFINITION, IOCTL_ATTR_ENUM_DEFINITIONS and IOCTL_ATTR_STORE_DEFINITION.
#include "wire/key_name.h"
#include "runtime/text.h"
#include "wire/protocol.h"
#include "runtime/allocation.h"
#include "refdriver/definition_bag.h"
#include "refdriver/reply_writer.h"
#include "refdriver/request_reader.h"
#include "refdriver/requests.h"
#include "refdriver/statuses.h"

namespace attrclient::refdriver {
namespace {

// An attribute name as the enumeration reply can carry it: the entry's own
// name, so at most 12 units, and never one of the reserved keys.
bool IsAttributeName(Units name) { return IsValueName(name); }

bool IsAttributeType(std::uint32_t type) { return type >= 1 && type <= 3; }

// A definition whose bag an enumeration entry can hold.
bool FitsAnEntry(const Definition& definition) { return DefinitionBagBytes(definition) <= kMaxBagValueBytes; }

// The one definition of a get-definition reply.
class DefinitionReplySink final : public IDefinitionSink {
public:
    explicit DefinitionReplySink(ReplyWriter& reply) : reply_(reply) {}
    StoreStatus Take(const Definition& definition) override {
        reply_.Reset();
        WriteDefinitionBag(reply_, definition);
        return StoreStatus::Ok;
    }

private:
    ReplyWriter& reply_;
};

// Each definition as a binary entry named after it, holding its bag.
class EnumerationSink final : public IDefinitionSink {
public:
    explicit EnumerationSink(ReplyWriter& reply) : reply_(reply) {}
    StoreStatus Take(const Definition& definition) override {
        // A definition the reply could not name or hold is not one this driver stored.
        if (!IsAttributeName(definition.name) || !FitsAnEntry(definition)) return StoreStatus::Ok;
        const auto size = static_cast<std::uint32_t>(DefinitionBagBytes(definition));
        HeapBlock bytes(size);
        if (!bytes) return StoreStatus::NoMemory;
        ReplyWriter nested(bytes.data(), size);
        WriteDefinitionBag(nested, definition);
        std::uint32_t written = 0;
        if (nested.Finish(&written) != kErrorSuccess || written != size) return StoreStatus::Failed;
        reply_.Add(definition.name, kTypeBinary, bytes.data(), size);
        return StoreStatus::Ok;
    }

private:
    ReplyWriter& reply_;
};

std::uint32_t ErrorOfText(ResultCode failure) {
    return failure == kOutOfMemory ? kErrorOutOfMemory : kErrorInvalidParameter;
}

}  // namespace

std::uint32_t GetDefinitionRequest(IDefinitionStore& definitions, const RequestBuffers& io) {
    RequestReader request;
    const ResultCode parsed = request.Parse(io.input, io.inputSize);
    if (Failed(parsed)) return ErrorOfParse(parsed);
    Text name, client;
    ResultCode failure = kOk;
    if (!request.GetText(KeyName(protocol::kAttrName), name, &failure) ||
        !request.GetText(KeyName(protocol::kClientName), client, &failure))
        return ErrorOfText(failure);
    if (!IsAttributeName(UnitsOf(name))) return kErrorNotFound;
    ReplyWriter reply(io.output, io.outputSize, io.overflow);
    DefinitionReplySink sink(reply);
    const StoreStatus found = definitions.Get(UnitsOf(client), UnitsOf(name), sink);
    if (found != StoreStatus::Ok) return ErrorOf(found);
    if (reply.count() == 0) return kErrorNotFound;
    return reply.Finish(io.returned);
}

std::uint32_t EnumDefinitionsRequest(IDefinitionStore& definitions, const RequestBuffers& io) {
    // Raw units with no terminator; the bytes may lie at any address.
    if (io.inputSize % sizeof(char16) != 0) return kErrorInvalidParameter;
    Text client;
    if (Failed(client.Assign(static_cast<const char16*>(io.input), io.inputSize / sizeof(char16))))
        return kErrorOutOfMemory;
    ReplyWriter reply(io.output, io.outputSize, io.overflow);
    EnumerationSink sink(reply);
    const StoreStatus listed = definitions.List(UnitsOf(client), sink);
    if (listed != StoreStatus::Ok) return ErrorOf(listed);
    return reply.Finish(io.returned);
}

std::uint32_t StoreDefinitionRequest(IDefinitionStore& definitions, const RequestBuffers& io) {
    RequestReader request;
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
        return ErrorOfText(failure);
    definition.name = UnitsOf(name);
    definition.description = UnitsOf(description);
    definition.owner = UnitsOf(owner);
    definition.provider = UnitsOf(provider);
    // Refused here rather than stored: the library could not read such a
    // definition back, nor could an enumeration carry it.
    if (!IsAttributeName(definition.name) || !IsAttributeType(definition.type) || !FitsAnEntry(definition))
        return kErrorInvalidParameter;
    return ErrorOf(definitions.Put(UnitsOf(client), definition));
}

}  // namespace attrclient::refdriver
