#if !defined(_WIN32)

#include "support/engine_device.h"

#include "wire/protocol.h"

#include <sys/stat.h>

#include <cstring>

namespace attrclient::testing {

using refdriver::FileIdentity;
using refdriver::StoreStatus;
using refdriver::Units;

// The result points into the text without copying, so the string must outlive it. The count is in
// units, not bytes: u"size" gives 4.
Units UnitsOf(const std::u16string& text) {
    return {reinterpret_cast<const char16*>(text.data()), static_cast<std::uint32_t>(text.size())};
}

// Remembering the handle lets Identify accept it although fstat fails on it.
bool DescriptorValueStore::Bind(std::uint32_t handle, std::uint64_t file) {
    bound_.insert(handle);
    return memory_.BindHandle(handle, file);
}

// An open descriptor takes precedence over a binding made by the test, which counts when fstat
// fails.
StoreStatus DescriptorValueStore::Identify(std::uint32_t handle, FileIdentity* identity) {
    struct stat status {};
    if (fstat(static_cast<int>(handle), &status) == 0) {
        // A descriptor number is reused once closed: it names whatever is open under it now.
        const std::uint64_t file = std::uint64_t{status.st_dev} << 40 ^ std::uint64_t{status.st_ino};
        // Rebinds on each call, since the number may have been reopened on another file. The
        // handle stays out of bound_, so once the descriptor is closed it is refused again,
        // whatever the memory store still holds for it.
        if (!memory_.BindHandle(handle, file)) return StoreStatus::NoMemory;
    } else if (bound_.count(handle) == 0) {
        return StoreStatus::InvalidHandle;
    }
    return memory_.Identify(handle, identity);
}

StoreStatus DescriptorValueStore::Read(std::uint32_t handle, const FileIdentity& file, Units client,
                                       const Units* names, std::uint32_t count, refdriver::ValueSink& sink) {
    return memory_.Read(handle, file, client, names, count, sink);
}

StoreStatus DescriptorValueStore::ReadAll(std::uint32_t handle, const FileIdentity& file, Units client,
                                          refdriver::ValueSink& sink) {
    return memory_.ReadAll(handle, file, client, sink);
}

StoreStatus DescriptorValueStore::Write(std::uint32_t handle, const FileIdentity& file, Units client,
                                        const refdriver::ValueChange* changes, std::uint32_t count) {
    // Logged before the outcome is known, so a failed write is listed too. A call with three
    // changes adds one entry.
    changedThrough.push_back(handle);
    return memory_.Write(handle, file, client, changes, count);
}

StoreStatus DescriptorValueStore::Remove(std::uint32_t handle, const FileIdentity& file, Units client,
                                         const Units* names, std::uint32_t count) {
    changedThrough.push_back(handle);
    return memory_.Remove(handle, file, client, names, count);
}

namespace {

class CollectingValueSink final : public refdriver::ValueReceiver {
public:
    StoreStatus Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size) override {
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        values[std::u16string(reinterpret_cast<const char16_t*>(name.data), name.count)] =
            StoredValue{type, std::vector<std::uint8_t>(first, first + size)};
        return StoreStatus::Ok;
    }
    std::map<std::u16string, StoredValue> values;
};

class NameSink final : public refdriver::IDefinitionSink {
public:
    StoreStatus Take(const refdriver::Definition& definition) override {
        names.emplace_back(reinterpret_cast<const char16_t*>(definition.name.data), definition.name.count);
        return StoreStatus::Ok;
    }
    std::vector<std::u16string> names;
};

}  // namespace

// The handler captures this; server_ is declared last, so the members Answer uses are already
// constructed when serving can begin.
EngineDevice::EngineDevice() : server_([this](const UnixDeviceServer::Request& r) { return Answer(r); }) {}

UnixDeviceServer::Reply EngineDevice::Answer(const UnixDeviceServer::Request& request) {
    std::lock_guard<std::mutex> hold(lock_);
    codes_.push_back(request.code);
    // An open request whose input is not exactly four bytes is logged in codes_ but not in
    // announced_.
    if (request.code == protocol::IOCTL_ATTR_OPEN_FILE && request.input.size() == sizeof(std::uint32_t)) {
        std::uint32_t handle = 0;
        std::memcpy(&handle, request.input.data(), sizeof handle);
        announced_.push_back(handle);
    }
    UnixDeviceServer::Reply reply;
    // The engine writes straight into the reply, so it needs the full offered size up front.
    reply.bytes.resize(request.offered);
    std::uint32_t returned = 0;
    reply.error = engine_.Handle(request.code, request.access, request.input.empty() ? nullptr : request.input.data(),
                                 static_cast<std::uint32_t>(request.input.size()),
                                 request.offered == 0 ? nullptr : reply.bytes.data(), request.offered, &returned);
    // Trims to what was written: with 16 offered and 4 returned, 4 bytes go back. A count above
    // the offer yields no bytes, while the error is kept.
    reply.bytes.resize(returned <= request.offered ? returned : 0);
    return reply;
}

// Returns a copy taken under the lock, so the caller can walk it while further requests append.
std::vector<std::uint32_t> EngineDevice::codes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return codes_;
}

std::vector<std::uint32_t> EngineDevice::announced() const {
    std::lock_guard<std::mutex> hold(lock_);
    return announced_;
}

std::vector<std::uint32_t> EngineDevice::changedThrough() const {
    std::lock_guard<std::mutex> hold(lock_);
    return values_.changedThrough;
}

std::map<std::u16string, StoredValue> EngineDevice::ValuesOf(int descriptor, const std::u16string& client) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto handle = static_cast<std::uint32_t>(descriptor);
    CollectingValueSink collected;
    refdriver::ValueSink sink(collected);
    FileIdentity identity;
    if (values_.Identify(handle, &identity) == StoreStatus::Ok)
        values_.ReadAll(handle, identity, UnitsOf(client), sink);
    return collected.values;
}

void EngineDevice::RemoveValue(int descriptor, const std::u16string& client, const std::u16string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto handle = static_cast<std::uint32_t>(descriptor);
    FileIdentity identity;
    const Units names[] = {UnitsOf(name)};
    // Goes to the memory store directly, so the removal does not show up in changedThrough as one
    // of the engine's.
    if (values_.Identify(handle, &identity) == StoreStatus::Ok)
        values_.memory().Remove(handle, identity, UnitsOf(client), names, 1);
}

std::vector<std::u16string> EngineDevice::DefinitionNames(const std::u16string& client) {
    std::lock_guard<std::mutex> hold(lock_);
    NameSink sink;
    definitions_.List(UnitsOf(client), sink);
    return sink.names;
}

}  // namespace attrclient::testing

#endif
