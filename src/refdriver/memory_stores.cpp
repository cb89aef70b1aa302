#include "refdriver/memory_stores.h"

#include "runtime/allocation.h"
#include "refdriver/value_sink_calls.h"

#include <utility>

namespace attrclient::refdriver {
namespace {


// Writes one change into a bag through the setter for its type. An integer is first put together
// from its bytes and then narrowed to the width of the type; a type without a case of its own is
// stored as binary with its bytes unchanged.
ResultCode SetValue(NameBag& bag, const ValueChange& change) {
    const CountedString name = CountedOf(change.name);
    const auto* bytes = static_cast<const unsigned char*>(change.bytes);
    std::uint64_t scalar = 0;
    // Bytes are taken lowest first, whatever the byte order of the machine: 34 12 00 00 gives
    // 0x1234. At most 8 are read, so the shift stays below 64, and a shorter value leaves the
    // upper bits 0.
    for (std::uint32_t i = 0; i < change.size && i < 8; ++i) scalar |= std::uint64_t{bytes[i]} << (8 * i);
    switch (change.type) {
        case kTypeDword: return bag.SetDword(&name, static_cast<std::uint32_t>(scalar));
        case kTypeQword: return bag.SetQword(&name, scalar);
        case kTypeByte: return bag.SetByte(&name, static_cast<std::uint8_t>(scalar));
        case kTypeString: return bag.SetString(&name, static_cast<const char16*>(change.bytes), change.size);
        default: return bag.SetBinary(&name, change.bytes, change.size);
    }
}

}  // namespace

// --- values --------------------------------------------------------------------

MemoryValueStore::~MemoryValueStore() {
    while (bindings_ != nullptr) {
        // The link is read before the node that holds it is deleted.
        Binding* next = bindings_->next;
        Delete(bindings_);
        bindings_ = next;
    }
    while (values_ != nullptr) {
        Values* next = values_->next;
        Delete(values_);
        values_ = next;
    }
}

// Looks for the handle first, so the list holds at most one binding for each handle and Identify
// cannot meet a stale one.
bool MemoryValueStore::BindHandle(std::uint32_t handle, std::uint64_t file) {
    for (Binding* b = bindings_; b != nullptr; b = b->next) {
        if (b->handle == handle) {
            b->file = file;
            return true;
        }
    }
    Binding* binding = New<Binding>(Binding{handle, file, bindings_});
    if (binding == nullptr) return false;
    bindings_ = binding;
    return true;
}

// Only the file number tells identities apart here; the other two fields are 0 for every binding.
// Two handles bound to the same number therefore reach the same values.
StoreStatus MemoryValueStore::Identify(std::uint32_t handle, FileIdentity* identity) {
    if (failure_ != StoreStatus::Ok) return failure_;
    for (const Binding* b = bindings_; b != nullptr; b = b->next) {
        if (b->handle == handle) {
            *identity = FileIdentity{0, b->file, 0};
            return StoreStatus::Ok;
        }
    }
    return StoreStatus::InvalidHandle;
}

// Null when this client name has not written to the file yet, which the readers and Remove treat
// as holding no values rather than as an error.
MemoryValueStore::Values* MemoryValueStore::Find(const FileIdentity& file, Units client) const {
    for (Values* v = values_; v != nullptr; v = v->next)
        if (v->file == file && UnitsEqual(UnitsOf(v->client), client)) return v;
    return nullptr;
}

StoreStatus MemoryValueStore::Hand(NameBag& bag, const CountedString& name, ValueSink& sink) {
    std::int32_t type = -1;
    std::uint32_t size = 0;
    if (Failed(bag.GetType(&name, &type)) || Failed(bag.GetValueSize(&name, &size))) return StoreStatus::Ok;
    HeapBlock bytes(size);
    if (size != 0 && !bytes) return StoreStatus::NoMemory;
    std::uint32_t dword = 0;
    std::uint64_t qword = 0;
    std::uint8_t byte = 0;
    const void* data = bytes.data();
    switch (type) {
        case kTypeDword: bag.GetDword(&name, &dword); data = &dword; break;
        case kTypeQword: bag.GetQword(&name, &qword); data = &qword; break;
        case kTypeByte: bag.GetByte(&name, &byte); data = &byte; break;
        case kTypeString: bag.GetString(&name, bytes.data(), &size); break;
        default: bag.GetBinary(&name, bytes.data(), &size); break;
    }
    return sink.Take(UnitsOf(name), static_cast<std::int8_t>(type), data, size);
}

StoreStatus MemoryValueStore::Read(std::uint32_t, const FileIdentity& file, Units client, const Units* names,
                                   std::uint32_t count, ValueSink& sink) {
    if (failure_ != StoreStatus::Ok) return failure_;
    Values* values = Find(file, client);
    for (std::uint32_t i = 0; values != nullptr && i < count; ++i) {
        const CountedString name = CountedOf(names[i]);
        if (!values->bag.Exists(&name)) continue;
        const StoreStatus handed = Hand(values->bag, name, sink);
        if (handed != StoreStatus::Ok) return handed;
    }
    return StoreStatus::Ok;
}

StoreStatus MemoryValueStore::ReadAll(std::uint32_t, const FileIdentity& file, Units client, ValueSink& sink) {
    if (failure_ != StoreStatus::Ok) return failure_;
    Values* values = Find(file, client);
    if (values == nullptr) return StoreStatus::Ok;
    char16 units[12];
    CountedString name{0, sizeof units, units};
    for (ResultCode walk = values->bag.FirstName(&name); walk == kOk; walk = values->bag.NextName(&name, &name)) {
        const StoreStatus handed = Hand(values->bag, name, sink);
        if (handed != StoreStatus::Ok) return handed;
    }
    return StoreStatus::Ok;
}

StoreStatus MemoryValueStore::Write(std::uint32_t, const FileIdentity& file, Units client,
                                    const ValueChange* changes, std::uint32_t count) {
    if (failure_ != StoreStatus::Ok) return failure_;
    Values* values = Find(file, client);
    // The first write of a client name to a file makes its entry. It is linked in only once the
    // client name is copied, so a failed allocation leaves the list as it was.
    if (values == nullptr) {
        values = New<Values>();
        if (values == nullptr || Failed(values->client.Assign(client.data, client.count))) {
            Delete(values);
            return StoreStatus::NoMemory;
        }
        values->file = file;
        values->next = values_;
        values_ = values;
    }
    // Changes are applied in order, and the first one that fails ends the loop; those before it
    // stay written.
    for (std::uint32_t i = 0; i < count; ++i)
        if (Failed(SetValue(values->bag, changes[i]))) return StoreStatus::NoMemory;
    return StoreStatus::Ok;
}

StoreStatus MemoryValueStore::Remove(std::uint32_t, const FileIdentity& file, Units client, const Units* names,
                                     std::uint32_t count) {
    if (failure_ != StoreStatus::Ok) return failure_;
    Values* values = Find(file, client);
    for (std::uint32_t i = 0; values != nullptr && i < count; ++i) {
        const CountedString name = CountedOf(names[i]);
        // The result is not looked at, so removing a name that is absent succeeds. The entry stays
        // in the list even when its bag is left empty.
        values->bag.Remove(&name);
    }
    return StoreStatus::Ok;
}

// --- definitions ---------------------------------------------------------------

MemoryDefinitionStore::~MemoryDefinitionStore() {
    while (head_ != nullptr) {
        Stored* next = head_->next;
        Delete(head_);
        head_ = next;
    }
}

MemoryDefinitionStore::Stored* MemoryDefinitionStore::Find(Units client, Units name) const {
    for (Stored* s = head_; s != nullptr; s = s->next)
        if (UnitsEqual(UnitsOf(s->client), client) && UnitsEqual(UnitsOf(s->name), name)) return s;
    return nullptr;
}

// The definition only views the texts of the stored node, so a sink that wants them later has to
// copy them.
StoreStatus MemoryDefinitionStore::Hand(const Stored& stored, IDefinitionSink& sink) {
    Definition definition;
    definition.type = stored.type;
    definition.flags = stored.flags;
    definition.providerFlag = stored.providerFlag;
    definition.name = UnitsOf(stored.name);
    definition.description = UnitsOf(stored.description);
    definition.owner = UnitsOf(stored.owner);
    definition.provider = UnitsOf(stored.provider);
    return sink.Take(definition);
}

StoreStatus MemoryDefinitionStore::Get(Units client, Units name, IDefinitionSink& sink) {
    if (failure_ != StoreStatus::Ok) return failure_;
    const Stored* stored = Find(client, name);
    // Unlike an absent value, an absent definition has a status of its own.
    return stored != nullptr ? Hand(*stored, sink) : StoreStatus::NotFound;
}

// Walks from the head, which is the order of first storing, since Put appends at the tail. A
// client without definitions gets Ok and no call to the sink.
StoreStatus MemoryDefinitionStore::List(Units client, IDefinitionSink& sink) {
    if (failure_ != StoreStatus::Ok) return failure_;
    for (const Stored* s = head_; s != nullptr; s = s->next) {
        if (!UnitsEqual(UnitsOf(s->client), client)) continue;
        const StoreStatus handed = Hand(*s, sink);
        if (handed != StoreStatus::Ok) return handed;
    }
    return StoreStatus::Ok;
}

StoreStatus MemoryDefinitionStore::Put(Units client, const Definition& definition) {
    if (failure_ != StoreStatus::Ok) return failure_;
    // Built apart and swapped in, so that a failure leaves the old one whole.
    Stored* fresh = New<Stored>();
    if (fresh == nullptr || Failed(fresh->client.Assign(client.data, client.count)) ||
        Failed(fresh->name.Assign(definition.name.data, definition.name.count)) ||
        Failed(fresh->description.Assign(definition.description.data, definition.description.count)) ||
        Failed(fresh->owner.Assign(definition.owner.data, definition.owner.count)) ||
        Failed(fresh->provider.Assign(definition.provider.data, definition.provider.count))) {
        Delete(fresh);
        return StoreStatus::NoMemory;
    }
    fresh->type = definition.type;
    fresh->flags = definition.flags;
    fresh->providerFlag = definition.providerFlag;
    Stored* old = Find(client, definition.name);
    if (old == nullptr) {
        *tail_ = fresh;
        // tail_ points at the link to fill next: head_ itself while the list is empty, then the
        // next field of the last node. A replacement keeps the old node's address, so tail_ stays
        // valid even when the last node is the one replaced.
        tail_ = &fresh->next;
        return StoreStatus::Ok;
    }
    // The old one keeps its place in the order of first storing.
    fresh->next = old->next;
    *old = std::move(*fresh);
    fresh->next = nullptr;
    Delete(fresh);
    return StoreStatus::Ok;
}

}  // namespace attrclient::refdriver
