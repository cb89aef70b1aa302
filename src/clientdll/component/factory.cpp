#include "clientdll/component/factory.h"

namespace attrclient {

ResultCode ClientFactory::QueryInterface(const ObjectIdentifier* id, void** out) {
    if (out == nullptr || id == nullptr) return kComponentPointer;
    if (component_detail::Answers(*id, *kFirstId, kSecondId)) {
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
    component_detail::FinalRelease(*this, host_.Get());
    return 0;
}

ResultCode ClientFactory::CreateInstance(const ObjectIdentifier* id, void** out) {
    return static_cast<IClientFactory*>(this)->CreateInstanceWithHost(id, out, nullptr);
}

ResultCode ClientFactory::CreateInstanceWithHost(const ObjectIdentifier* id, void** out, IModuleHost* host) {
    if (out == nullptr) return kComponentPointer;
    *out = nullptr;
    return maker_(id, out, host);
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
        if (Failed(r)) return r;
    }
    static_cast<BaseFirstComponent*>(this)->SetHost(host);
    return kComponentOk;
}

ResultCode CreateFactory(const ObjectIdentifier* classId, InstanceMaker maker, IClientFactory** out) {
    if (out == nullptr) return kComponentPointer;
    if (classId == nullptr || !SameIdentifier(*classId, ClassIdClientFactory)) return kComponentPointer;
    ClientFactory* factory = New<ClientFactory>(maker);
    if (factory == nullptr) return kComponentOutOfMemory;
    IClientFactory* face = factory;
    *out = face;
    face->AddRef();
    return kComponentOk;
}

}  // namespace attrclient
