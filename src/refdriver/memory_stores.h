// Stores that keep everything in memory: for the engine's tests and its fuzzer,
// and for a driver that cannot reach its callers' files. Handle values name
// files only as their owner binds them.
#pragma once

#include "bag/name_bag.h"
#include "runtime/text.h"
#include "refdriver/stores.h"

#include <cstdint>

namespace attrclient::refdriver {

class MemoryValueStore final : public IValueStore {
public:
    MemoryValueStore() = default;
    ~MemoryValueStore();
    MemoryValueStore(const MemoryValueStore&) = delete;
    MemoryValueStore& operator=(const MemoryValueStore&) = delete;

    // Makes `handle` name file number `file` (a handle bound again moves);
    // false when there is no memory for it.
    bool BindHandle(std::uint32_t handle, std::uint64_t file);
    // Every later operation fails with `status` (Ok: none does).
    void FailWith(StoreStatus status) { failure_ = status; }

    StoreStatus Identify(std::uint32_t handle, FileIdentity* identity) override;
    StoreStatus Read(std::uint32_t handle, const FileIdentity& file, Units client, const Units* names,
                     std::uint32_t count, ValueSink& sink) override;
    StoreStatus ReadAll(std::uint32_t handle, const FileIdentity& file, Units client, ValueSink& sink) override;
    StoreStatus Write(std::uint32_t handle, const FileIdentity& file, Units client, const ValueChange* changes,
                      std::uint32_t count) override;
    StoreStatus Remove(std::uint32_t handle, const FileIdentity& file, Units client, const Units* names,
                       std::uint32_t count) override;

private:
    struct Binding {
        std::uint32_t handle;
        std::uint64_t file;
        Binding* next;
    };
    // The values of one client name on one file.
    struct Values {
        FileIdentity file;
        Text client;
        NameBag bag;
        Values* next = nullptr;
    };

    Values* Find(const FileIdentity& file, Units client) const;
    static StoreStatus Hand(NameBag& bag, const CountedString& name, ValueSink& sink);

    Binding* bindings_ = nullptr;
    Values* values_ = nullptr;
    StoreStatus failure_ = StoreStatus::Ok;
};

class MemoryDefinitionStore final : public IDefinitionStore {
public:
    MemoryDefinitionStore() = default;
    ~MemoryDefinitionStore();
    MemoryDefinitionStore(const MemoryDefinitionStore&) = delete;
    MemoryDefinitionStore& operator=(const MemoryDefinitionStore&) = delete;

    void FailWith(StoreStatus status) { failure_ = status; }

    StoreStatus Get(Units client, Units name, IDefinitionSink& sink) override;
    StoreStatus List(Units client, IDefinitionSink& sink) override;
    StoreStatus Put(Units client, const Definition& definition) override;

private:
    struct Stored {
        Text client, name, description, owner, provider;
        std::uint32_t type = 1, flags = 0, providerFlag = 0;
        Stored* next = nullptr;
    };

    Stored* Find(Units client, Units name) const;
    static StoreStatus Hand(const Stored& stored, IDefinitionSink& sink);

    Stored* head_ = nullptr;
    Stored** tail_ = &head_;
    StoreStatus failure_ = StoreStatus::Ok;
};

}  // namespace attrclient::refdriver
