#include "frame/factory.h"

#include "client/attr_client.h"

namespace attrclient {

ResultCode ClientFactory::QueryInterface(const ObjectIdentifier* id, void** out) {
    if (out == nullptr || id == nullptr) return kComponentPointer;
    if (component_detail::Answers(*id, *kFirstId, kSecondId)) {
        // The interface is the second base, so this conversion moves the pointer to the
        // interface's own table; storing `this` in a void* directly would hand out the wrong
        // table.
        IClientFactory* self = this;
        *out = self;
        self->AddRef();
        return kComponentOk;
    }
    *out = nullptr;
    return kNoInterface;
}

std::int64_t ClientFactory::AddRef() { return AddReference(); }

std::int64_t ClientFactory::Release() {
    std::int64_t n = DropReference();
    if (n != 0) return n;
    // FinalRelease takes its own reference on the host, because Destroy also ends host_ and drops
    // the one held there.
    component_detail::FinalRelease(*this, host_.Get());
    return 0;
}

ResultCode ClientFactory::CreateInstance(const ObjectIdentifier* id, void** out) {
    return static_cast<IClientFactory*>(this)->CreateInstanceWithHost(id, out, nullptr);
}

ResultCode ClientFactory::CreateInstanceWithHost(const ObjectIdentifier* id, void** out, IModuleHost* host) {
    if (out == nullptr) return kComponentPointer;
    *out = nullptr;
    AttrClient* client = New<AttrClient>();
    if (client == nullptr) return kComponentOutOfMemory;
    ResultCode r = client->QueryInterface(id, out);
    if (Failed(r)) {
        static_cast<ComponentBase*>(client)->Destroy();
        return r;
    }
    r = static_cast<ComponentBase*>(client)->OnCreated();
    if (Failed(r)) {
        static_cast<ComponentBase*>(client)->Destroy();
        *out = nullptr;
        return r;
    }
    if (host != nullptr) client->SetHost(host);
    return r;
}

void ClientFactory::Destroy() {
    this->~ClientFactory();
    Free(this);
}

IModuleHost* ClientFactory::GetHost() { return host_.Get(); }
void ClientFactory::SetHost(IModuleHost* host) { host_.Set(host); }

ResultCode ClientFactory::Init(IModuleHost* host, void* context1, void* context2) {
    if (host != nullptr) {
        ResultCode r = host->OnObjectInit(platform::ModuleHandle(), context1, context2);
        // A host that refuses is not stored, and the link set before stays as it was.
        if (Failed(r)) return r;
    }
    static_cast<BaseFirstComponent*>(this)->SetHost(host);
    return kComponentOk;
}

ResultCode CreateFactory(const ObjectIdentifier* classId, IClientFactory** out) {
    if (out == nullptr) return kComponentPointer;
    if (classId == nullptr || !SameIdentifier(*classId, ClassIdClientFactory)) return kComponentPointer;
    ClientFactory* factory = New<ClientFactory>();
    if (factory == nullptr) return kComponentOutOfMemory;
    IClientFactory* face = factory;
    *out = face;
    face->AddRef();
    return kComponentOk;
}

}  // namespace attrclient
