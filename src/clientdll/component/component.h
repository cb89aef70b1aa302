// The component model every class of the library shares: the counting base
// part, the host link, the shared root operations and the release sequence.
#pragma once

#include "runtime/allocation.h"
#include "clientdll/component/identifiers.h"
#include "clientdll/component/live_objects.h"
#include "runtime/result.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>

namespace attrclient {

// The counting part, present once in every object. Its table holds, in this
// order, the deleting destructor, OnCreated and OnFinalRelease.
class ComponentBase {
public:
    virtual void Destroy() = 0;
    virtual ResultCode OnCreated() { return kComponentOk; }
    virtual void OnFinalRelease() {}

    std::int64_t RefCount() const { return refCount_.load(std::memory_order_relaxed); }

protected:
    ComponentBase() noexcept { LiveObjectCount().fetch_add(1, std::memory_order_relaxed); }
    ~ComponentBase() { LiveObjectCount().fetch_sub(1, std::memory_order_release); }
    ComponentBase(const ComponentBase&) = delete;
    ComponentBase& operator=(const ComponentBase&) = delete;

    std::int64_t AddReference() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::int64_t DropReference() { return refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    std::atomic<std::int64_t> refCount_{0};
};

static_assert(sizeof(std::atomic<std::int64_t>) == 8);

// The link to an application's host; holds one reference while set.
class HostLink {
public:
    HostLink() = default;
    ~HostLink() { Set(nullptr); }
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    IModuleHost* Get() const { return host_; }
    void Set(IModuleHost* host) {
        if (host == host_) return;
        if (host_ != nullptr) {
            IModuleHost* old = host_;
            host_ = nullptr;
            old->Release();
        }
        host_ = host;
        if (host != nullptr) host->AddRef();
    }

private:
    IModuleHost* host_ = nullptr;
};

namespace component_detail {

// Release after the count reached 0: the host is told only after the object's
// memory is gone and the live count has dropped.
inline void FinalRelease(ComponentBase& base, IModuleHost* host) {
    base.OnFinalRelease();
    if (host != nullptr) host->AddRef();
    base.Destroy();
    if (host != nullptr) {
        host->OnObjectFinalRelease(platform::ModuleHandle());
        host->Release();
    }
}

// IdComponent, first, IdComponent again, second; stops at the first match.
inline bool Answers(const ObjectIdentifier& id, const ObjectIdentifier& first, const ObjectIdentifier* second) {
    if (SameIdentifier(id, IdComponent)) return true;
    if (SameIdentifier(id, first)) return true;
    if (second == nullptr) return false;
    if (SameIdentifier(id, IdComponent)) return true;
    return SameIdentifier(id, *second);
}

}  // namespace component_detail

// Shared implementation of one interface-first class:
//   [Iface table][ComponentBase table][refCount][host][Derived's fields]
// Derived names its identifiers as static members kFirstId and kSecondId
// (a null kSecondId for a class with a single identifier).
template <class Derived, class Iface>
class ComponentImpl : public Iface, public ComponentBase {
public:
    using InterfaceType = Iface;

    ResultCode ATTR_CALL QueryInterface(const ObjectIdentifier* id, void** out) override {
        if (out == nullptr || id == nullptr) return kComponentPointer;
        if (component_detail::Answers(*id, *Derived::kFirstId, Derived::kSecondId)) {
            Iface* self = this;
            *out = self;
            self->AddRef();
            return kComponentOk;
        }
        *out = nullptr;
        return kNoInterface;
    }
    std::int64_t ATTR_CALL AddRef() override { return AddReference(); }
    std::int64_t ATTR_CALL Release() override {
        std::int64_t n = DropReference();
        if (n != 0) return n;
        component_detail::FinalRelease(*this, host_.Get());
        return 0;
    }
    IModuleHost* ATTR_CALL GetHost() override { return host_.Get(); }
    void ATTR_CALL SetHost(IModuleHost* host) override { host_.Set(host); }
    ResultCode ATTR_CALL Init(IModuleHost* host, void* context1, void* context2) override {
        if (host != nullptr) {
            ResultCode r = host->OnObjectInit(platform::ModuleHandle(), context1, context2);
            if (Failed(r)) return r;
        }
        static_cast<Iface*>(this)->SetHost(host);
        return kComponentOk;
    }
    void Destroy() override {
        Derived* self = static_cast<Derived*>(this);
        self->~Derived();
        Free(self);
    }

    Iface* Interface() { return this; }

protected:
    ComponentImpl() = default;
    ~ComponentImpl() = default;

    HostLink host_;
};

// Makes a new object of class T from the allocator and gives the caller the
// first reference through AddRef; null when memory runs out.
template <class T, class... Args>
T* MakeReferenced(Args&&... args) {
    T* object = New<T>(std::forward<Args>(args)...);
    if (object != nullptr) object->AddRef();
    return object;
}

// Holds one reference to a component for a scope.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller already owns.
    static ComPtr Adopt(T* p) {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    // Takes a reference of its own.
    static ComPtr Retain(T* p) {
        if (p != nullptr) p->AddRef();
        return Adopt(p);
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            Reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        Reset();
        return &p_;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }

private:
    T* p_ = nullptr;
};

// The forwarding form: runs `main` into a temporary and hands the object out
// only when the result is not negative.
template <class Out, class Main>
ResultCode ForwardOnSuccess(Out** out, Main&& main) {
    if (out == nullptr) return kInvalidArg;
    Out* temp = nullptr;
    ResultCode r = main(&temp);
    if (Failed(r)) {
        if (temp != nullptr) temp->Release();
        return r;
    }
    *out = temp;
    return r;
}

}  // namespace attrclient
