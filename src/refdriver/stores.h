// What the engine needs from a platform: a store of values kept per file and
// client name, and a store of definitions kept per client name. Each platform
// implements both; the engine itself touches no file, database or system call.
//
// Every call is synchronous. Units and bytes handed in belong to the caller for
// the length of the call; a sink copies what it keeps.
#pragma once

#include "refdriver/reply_writer.h"
#include "refdriver/units.h"

#include <cstdint>

namespace attrclient::refdriver {

// The one status vocabulary of the engine and its stores. Each store turns
// what its system calls say into it where they fail; the engine turns it
// into the NT status of a reply or the system error of a call once, as it
// answers (statuses.h).
enum class StoreStatus : std::uint8_t {
    Ok,
    NotFound,       // no such definition
    InvalidHandle,  // the handle value names no file of the caller
    AccessDenied,   // the caller may not read or change what was asked for
    NoSpace,        // nowhere left to keep the value
    NoMemory,
    Failed,         // any other failure of the storage underneath
    Damaged,        // the store's database is damaged (not a database, or corrupt)
    WriteProtected, // the store is on a volume mounted read-only
    NoStoreFolder,  // the folder above the store's (ATTRCLIENT_STORE) does not exist
    // A value that exists on the file but whose bytes this store cannot hand
    // on: they are kept by another store (another user's, or another folder's)
    InAnotherStore,
    // ... or the file's attribute was copied from another file (cp -a), and
    // the bytes belong to that file's value, not to this one.
    OfAnotherFile,
    // The file has no identity that lasts (a pipe, a socket, a pseudo-terminal,
    // a file of procfs): a value kept for it could outlive it and be read on
    // the next file given the same numbers, so none is kept.
    NotSupported,
    // What the engine finds in a request itself; no store answers these.
    SomeAbsent,    // some names asked for are not there, or a listing stopped short
    BadRequest,    // identity entries or flags missing or of another type, too many values
    BadName,       // an empty value name
    BadType,       // an update entry of a type that carries no value
};

// Names one file: equal identities are the same file, also across processes
// and after a rename. What the three numbers mean is the platform's business
// (on Linux: device, inode and a guard against a reused inode).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::uint64_t guard = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Value types as the bag knows them; a store keeps the type beside the bytes.
inline constexpr std::int8_t kTypeDword = 0;
inline constexpr std::int8_t kTypeString = 1;
inline constexpr std::int8_t kTypeBinary = 2;
inline constexpr std::int8_t kTypeQword = 3;
inline constexpr std::int8_t kTypeByte = 4;
inline constexpr std::uint32_t kMaxValueBytes = 65535;

// Whether `size` bytes are a well-formed value of `type` (scalars little-endian).
inline bool IsStorableValue(std::int8_t type, std::uint32_t size) {
    switch (type) {
        case kTypeDword: return size == 4;
        case kTypeQword: return size == 8;
        case kTypeByte: return size == 1;
        case kTypeString:
        case kTypeBinary: return size <= kMaxValueBytes;
        default: return false;
    }
}

// A query, an update or a listing handles at most this many values; a request
// naming more is refused with STATUS_INVALID_PARAMETER and a listing stops
// there with status 262, which bounds the work one request can cause.
inline constexpr std::uint32_t kMaxValuesPerRequest = 4096;

// Receives the values a store reads.
class IValueSink {
public:
    // Ok to go on; NoMemory stops the read, which then returns NoMemory.
    virtual StoreStatus Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size) = 0;
    // A value the file holds under `name` whose bytes cannot be read here;
    // `why` is InAnotherStore or OfAnotherFile. It is never absent.
    virtual StoreStatus Unreadable(Units name, StoreStatus why) {
        (void)name;
        (void)why;
        return StoreStatus::Ok;
    }
    // Where a store may read the value of `name` as it keeps it, its type
    // byte then its bytes, `capacity` bytes at most, and hand it on there with
    // TakeRead: a sink that writes values out saves a copy. Null when the
    // sink has no room; the value then goes to Take. The room lasts until the
    // sink's next call.
    virtual unsigned char* ReadRoom(Units name, std::uint32_t capacity) {
        (void)name;
        (void)capacity;
        return nullptr;
    }
    // Takes the value read into the room given last for `name`: `size` bytes
    // of `type` after the type byte, a well-formed value.
    virtual StoreStatus TakeRead(Units name, std::int8_t type, std::uint32_t size) {
        (void)name;
        (void)type;
        (void)size;
        return StoreStatus::Ok;
    }

    // The calls a store makes for a well-formed value (one IsStorableValue
    // takes, with bytes for every byte) of a value name. A sink that writes
    // every such value into a reply names that reply when it is made, and
    // these then write there with no call of the sink's own while the reply
    // has room for another value: a Query hands on each of its values so.
    StoreStatus TakeValue(Units name, std::int8_t type, const void* bytes, std::uint32_t size) {
        if (writer_ != nullptr && writer_->count() < kMaxValuesPerRequest) {
            writer_->Add(name, type, bytes, size);
            return StoreStatus::Ok;
        }
        return Take(name, type, bytes, size);
    }
    unsigned char* ValueRoom(Units name, std::uint32_t capacity) {
        if (writer_ != nullptr)
            return writer_->count() < kMaxValuesPerRequest ? writer_->ReadRoom(name, capacity) : nullptr;
        return ReadRoom(name, capacity);
    }
    StoreStatus TakeReadValue(Units name, std::int8_t type, std::uint32_t size) {
        if (writer_ == nullptr) return TakeRead(name, type, size);
        writer_->AddRead(name, type, size);
        return StoreStatus::Ok;
    }
    // For values of a reply too large for its output: whether the store
    // should only ask the size of the values still to come (about `expected`
    // bytes), and hand on each with MeasuredValue, its content's length
    // (type byte and bytes, more than a reference's), rather than read them.
    bool MeasuresRest(std::uint64_t expected, std::uint32_t valueBytes) const {
        return writer_ != nullptr && writer_->count() < kMaxValuesPerRequest &&
               writer_->MeasuresRest(expected, valueBytes);
    }
    // False when the value might fit the output: it is then to be read.
    bool MeasuredValue(Units name, std::uint32_t contentBytes) { return writer_->Measure(name, contentBytes); }

protected:
    IValueSink() = default;
    explicit IValueSink(ReplyWriter* writesTo) : writer_(writesTo) {}
    ~IValueSink() = default;

private:
    ReplyWriter* writer_ = nullptr;
};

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
                             std::uint32_t count, IValueSink& sink) = 0;
    // Hands every value the file holds for `client` to the sink, each name once.
    virtual StoreStatus ReadAll(std::uint32_t handle, const FileIdentity& file, Units client, IValueSink& sink) = 0;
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
