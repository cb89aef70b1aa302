// The factory object, in the base-first arrangement:
//   [ComponentBase table + host slots][refCount][IClientFactory table][host]
#pragma once

#include "clientdll/component/component.h"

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

// Makes the one class the factory hands out, with the factory's rules: the
// object answers `id` and takes `host`, or nothing is left behind. Given by
// the layer that has the class, so that the frame stays below it.
using InstanceMaker = ResultCode (*)(const ObjectIdentifier* id, void** out, IModuleHost* host);

class ClientFactory final : public BaseFirstComponent, public IClientFactory {
public:
    static constexpr const ObjectIdentifier* kFirstId = &IdClientFactory;
    static constexpr const ObjectIdentifier* kSecondId = &IdClientFactoryAlt;

    explicit ClientFactory(InstanceMaker maker) : maker_(maker) {}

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
    InstanceMaker maker_;
};

// The first export, with the maker of the class it hands out.
ResultCode CreateFactory(const ObjectIdentifier* classId, InstanceMaker maker, IClientFactory** out);

}  // namespace attrclient
