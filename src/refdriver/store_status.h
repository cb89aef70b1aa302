// What a store call comes to, in a header of its own so that the value sink
// below the store contract can name it.
#pragma once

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

}  // namespace attrclient::refdriver
