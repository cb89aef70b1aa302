// The reference engine over its memory stores, served as a Unix socket device:
// the library's requests reach the real protocol engine, and what the engine
// keeps stays in memory that a test can seed and read.
#pragma once

#if !defined(_WIN32)

#include "refdriver/engine.h"
#include "refdriver/memory_stores.h"
#include "support/unix_device_server.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace attrclient::testing {

// Resolves handle values as descriptors of this process, by device and inode
// as the Linux store does, so that a descriptor and its duplicates name one
// file; the values themselves live in a memory store. A handle value that is
// no open descriptor names a file only once the test binds it.
class DescriptorValueStore final : public refdriver::IValueStore {
public:
    bool Bind(std::uint32_t handle, std::uint64_t file);

    refdriver::StoreStatus Identify(std::uint32_t handle, refdriver::FileIdentity* identity) override;
    refdriver::StoreStatus Read(std::uint32_t handle, const refdriver::FileIdentity& file, refdriver::Units client,
                                const refdriver::Units* names, std::uint32_t count,
                                refdriver::ValueSink& sink) override;
    refdriver::StoreStatus ReadAll(std::uint32_t handle, const refdriver::FileIdentity& file,
                                   refdriver::Units client, refdriver::ValueSink& sink) override;
    refdriver::StoreStatus Write(std::uint32_t handle, const refdriver::FileIdentity& file, refdriver::Units client,
                                 const refdriver::ValueChange* changes, std::uint32_t count) override;
    refdriver::StoreStatus Remove(std::uint32_t handle, const refdriver::FileIdentity& file,
                                  refdriver::Units client, const refdriver::Units* names,
                                  std::uint32_t count) override;

    // The store underneath, for changes the engine does not make.
    refdriver::MemoryValueStore& memory() { return memory_; }

    // The handle value of every write and removal of the engine, in order.
    std::vector<std::uint32_t> changedThrough;

private:
    refdriver::MemoryValueStore memory_;
    std::set<std::uint32_t> bound_;
};

// One stored value: its bag type and bytes.
struct StoredValue {
    std::int8_t type = -1;
    std::vector<std::uint8_t> bytes;
};

class EngineDevice {
public:
    EngineDevice();

    // The value for ATTRCLIENT_DEVICE.
    std::string deviceSetting() const { return server_.deviceSetting(); }
    UnixDeviceServer& server() { return server_; }

    // The stores, for seeding and reading between requests.
    DescriptorValueStore& values() { return values_; }
    refdriver::MemoryDefinitionStore& definitions() { return definitions_; }

    // Every request's control code, in order.
    std::vector<std::uint32_t> codes() const;
    // The handle value of every open request, in order.
    std::vector<std::uint32_t> announced() const;
    // The handle value of every write and removal the engine made, in order.
    std::vector<std::uint32_t> changedThrough() const;

    // The values the file behind `descriptor` holds for `client`, by name.
    std::map<std::u16string, StoredValue> ValuesOf(int descriptor, const std::u16string& client);
    // Removes one value behind the library's back.
    void RemoveValue(int descriptor, const std::u16string& client, const std::u16string& name);
    // The names of a client's definitions, in the store's order.
    std::vector<std::u16string> DefinitionNames(const std::u16string& client);

private:
    UnixDeviceServer::Reply Answer(const UnixDeviceServer::Request& request);

    mutable std::mutex lock_;
    DescriptorValueStore values_;
    refdriver::MemoryDefinitionStore definitions_;
    refdriver::Engine engine_{values_, definitions_};
    std::vector<std::uint32_t> codes_;
    std::vector<std::uint32_t> announced_;
    // Last, so that serving stops before the engine and its stores go.
    UnixDeviceServer server_;
};

// The units of a test's text, for the store interface.
refdriver::Units UnitsOf(const std::u16string& text);

}  // namespace attrclient::testing

#endif
