// What the engine needs from a platform: a store of values kept per file and
// client name, and a store of definitions kept per client name. Each platform
// implements both; the engine itself touches no file, database or system call.
//
// Every call is synchronous. Units and bytes handed in belong to the caller for
// the length of the call; a sink copies what it keeps.
#pragma once

#include "wire/value_types.h"
#include "refdriver/store_status.h"
#include "refdriver/units.h"
#include "refdriver/value_sink.h"

#include <cstdint>

namespace attrclient::refdriver {

// Names one file: equal identities are the same file, also across processes
// and after a rename. What the three numbers mean is the platform's business
// (on Linux: device, inode and a guard against a reused inode).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::uint64_t guard = 0;

    bool operator==(const FileIdentity&) const = default;
};

// A query, an update or a listing handles at most this many values; a request
// naming more is refused with STATUS_INVALID_PARAMETER and a listing stops
// there with status 262, which bounds the work one request can cause.
inline constexpr std::uint32_t kMaxValuesPerRequest = 4096;

// One value to write. The engine hands a store each name at most once per call.
struct ValueChange {
    Units name;
    std::int8_t type = kTypeBinary;
    const void* bytes = nullptr;
    std::uint32_t size = 0;
};

// The file is named twice: by the caller's handle value, which only the store
// can resolve, and by the identity that resolving it gave for this request.
class IValueStore {
public:
    // Resolves a handle value of the caller to its file.
    virtual StoreStatus Identify(std::uint32_t handle, FileIdentity* identity) = 0;
    // For a query, in place of Identify and the engine's check of the
    // transaction id: true when the store reads through the handle itself and
    // takes the file's identity only where a value needs it, once per
    // request, answering InvalidHandle there if the file is not the one
    // `transaction` names. The identity the next Read or ReadAll is given is
    // then not looked at.
    virtual bool DefersIdentity(std::uint32_t handle, std::uint32_t transaction) {
        (void)handle;
        (void)transaction;
        return false;
    }
    // Hands each of `names` that the file holds for `client` to the sink, once
    // and under the name asked for (to Take, or to Unreadable); absent names
    // are left out, which is not a failure. The names given are distinct.
    virtual StoreStatus Read(std::uint32_t handle, const FileIdentity& file, Units client, const Units* names,
                             std::uint32_t count, ValueSink& sink) = 0;
    // Hands every value the file holds for `client` to the sink, each name once.
    virtual StoreStatus ReadAll(std::uint32_t handle, const FileIdentity& file, Units client, ValueSink& sink) = 0;
    // Stores each value, replacing one of the same name.
    virtual StoreStatus Write(std::uint32_t handle, const FileIdentity& file, Units client,
                              const ValueChange* changes, std::uint32_t count) = 0;
    // Removes each named value; a name that is not there is no failure.
    virtual StoreStatus Remove(std::uint32_t handle, const FileIdentity& file, Units client, const Units* names,
                               std::uint32_t count) = 0;

protected:
    ~IValueStore() = default;
};

// One definition, as a store keeps it.
struct Definition {
    std::uint32_t type = 1;
    std::uint32_t flags = 0;
    std::uint32_t providerFlag = 0;
    Units name;
    Units description;
    Units owner;
    Units provider;
};

class IDefinitionSink {
public:
    // Ok to go on; NoMemory stops the walk, which then returns NoMemory.
    virtual StoreStatus Take(const Definition& definition) = 0;

protected:
    ~IDefinitionSink() = default;
};

class IDefinitionStore {
public:
    // The definition of that name, or NotFound.
    virtual StoreStatus Get(Units client, Units name, IDefinitionSink& sink) = 0;
    // Every definition of the client name, in the order each was first stored.
    virtual StoreStatus List(Units client, IDefinitionSink& sink) = 0;
    // Stores a definition; one of the same name is replaced and keeps its place.
    virtual StoreStatus Put(Units client, const Definition& definition) = 0;

protected:
    ~IDefinitionStore() = default;
};

}  // namespace attrclient::refdriver
