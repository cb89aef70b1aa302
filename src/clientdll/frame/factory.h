// The factory object, in the base-first arrangement:
//   [ComponentBase table + host slots][refCount][IClientFactory table][host]
#pragma once

#include "frame/component.h"

namespace attrclient {

// The counting part of a base-first object: its table goes on with GetHost,
// SetHost and Init, which nothing reaches through the factory's interface.
class BaseFirstComponent : public ComponentBase {
public:
    virtual IModuleHost* ATTR_CALL GetHost() = 0;
    virtual void ATTR_CALL SetHost(IModuleHost* host) = 0;
    virtual ResultCode ATTR_CALL Init(IModuleHost* host, void* context1, void* context2) = 0;

protected:
    BaseFirstComponent() = default;
    ~BaseFirstComponent() = default;
};

class ClientFactory final : public BaseFirstComponent, public IClientFactory {
public:
    static constexpr const ObjectIdentifier* kFirstId = &IdClientFactory;
    static constexpr const ObjectIdentifier* kSecondId = &IdClientFactoryAlt;

    ClientFactory() = default;

    // IClientFactory
    ResultCode ATTR_CALL QueryInterface(const ObjectIdentifier* id, void** out) override;
    std::int64_t ATTR_CALL AddRef() override;
    std::int64_t ATTR_CALL Release() override;
    ResultCode ATTR_CALL CreateInstance(const ObjectIdentifier* id, void** out) override;
    ResultCode ATTR_CALL CreateInstanceWithHost(const ObjectIdentifier* id, void** out, IModuleHost* host) override;

    // ComponentBase and its host slots
    void Destroy() override;
    IModuleHost* ATTR_CALL GetHost() override;
    void ATTR_CALL SetHost(IModuleHost* host) override;
    ResultCode ATTR_CALL Init(IModuleHost* host, void* context1, void* context2) override;

private:
    ~ClientFactory() = default;
    HostLink host_;
};

// The first export.
ResultCode CreateFactory(const ObjectIdentifier* classId, IClientFactory** out);

}  // namespace attrclient
