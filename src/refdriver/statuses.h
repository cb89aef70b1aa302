// The numbers the engine answers with: NT statuses in query and update replies,
// system errors (as DeviceIoControl fails) for the call itself.
#pragma once

#include "refdriver/stores.h"

#include <cstdint>

namespace attrclient::refdriver {

inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusSomeAbsent = 262;  // some names asked for are not there
inline constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;
inline constexpr std::uint32_t kStatusInvalidHandle = 0xC0000008;
inline constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;
inline constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;
inline constexpr std::uint32_t kStatusObjectTypeMismatch = 0xC0000024;
inline constexpr std::uint32_t kStatusObjectNameInvalid = 0xC0000033;
inline constexpr std::uint32_t kStatusObjectPathNotFound = 0xC000003A;
inline constexpr std::uint32_t kStatusDiskFull = 0xC000007F;
inline constexpr std::uint32_t kStatusMediaWriteProtected = 0xC00000A2;
inline constexpr std::uint32_t kStatusNotSupported = 0xC00000BB;
// The driver's own statuses (customer bit set): a value asked for exists on
// the file but its bytes cannot be read through this driver's store, because
// another store keeps them, or because the file's attribute was copied from
// another file whose value it names. The values that could be read are in the reply.
inline constexpr std::uint32_t kStatusValueInAnotherStore = 0xE0410001;
inline constexpr std::uint32_t kStatusValueOfAnotherFile = 0xE0410002;
// The store's database cannot be used: it is damaged (or not a database).
inline constexpr std::uint32_t kStatusStoreDamaged = 0xE0410003;

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorOutOfMemory = 14;
inline constexpr std::uint32_t kErrorWriteProtect = 19;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorFileCorrupt = 1392;

// A status as the NT status of a query or update reply. NoMemory never gets
// here: it fails the call with kErrorOutOfMemory instead.
constexpr std::uint32_t StatusOf(StoreStatus status) {
    switch (status) {
        case StoreStatus::Ok: return kStatusSuccess;
        case StoreStatus::SomeAbsent: return kStatusSomeAbsent;
        case StoreStatus::InvalidHandle: return kStatusInvalidHandle;
        case StoreStatus::AccessDenied: return kStatusAccessDenied;
        case StoreStatus::NoSpace: return kStatusDiskFull;
        case StoreStatus::Damaged: return kStatusStoreDamaged;
        case StoreStatus::WriteProtected: return kStatusMediaWriteProtected;
        case StoreStatus::NoStoreFolder: return kStatusObjectPathNotFound;
        case StoreStatus::NotSupported: return kStatusNotSupported;
        case StoreStatus::InAnotherStore: return kStatusValueInAnotherStore;
        case StoreStatus::OfAnotherFile: return kStatusValueOfAnotherFile;
        case StoreStatus::BadRequest: return kStatusInvalidParameter;
        case StoreStatus::BadName: return kStatusObjectNameInvalid;
        case StoreStatus::BadType: return kStatusObjectTypeMismatch;
        default: return kStatusUnsuccessful;
    }
}

// Whether a query reply keeps the values read along with the status.
constexpr bool KeepsValues(StoreStatus status) {
    return status == StoreStatus::Ok || status == StoreStatus::SomeAbsent || status == StoreStatus::InAnotherStore ||
           status == StoreStatus::OfAnotherFile;
}

// A status as the system error of a call (a definition request, an open).
constexpr std::uint32_t ErrorOf(StoreStatus status) {
    switch (status) {
        case StoreStatus::Ok: return kErrorSuccess;
        case StoreStatus::NotFound: return kErrorNotFound;
        case StoreStatus::InvalidHandle: return kErrorInvalidHandle;
        case StoreStatus::AccessDenied: return kErrorAccessDenied;
        case StoreStatus::NoSpace: return kErrorDiskFull;
        case StoreStatus::Damaged: return kErrorFileCorrupt;
        case StoreStatus::WriteProtected: return kErrorWriteProtect;
        case StoreStatus::NoStoreFolder: return kErrorPathNotFound;
        case StoreStatus::NotSupported: return kErrorNotSupported;
        case StoreStatus::NoMemory: return kErrorOutOfMemory;
        case StoreStatus::BadRequest:
        case StoreStatus::BadName:
        case StoreStatus::BadType: return kErrorInvalidParameter;
        default: return kErrorGenFailure;
    }
}

}  // namespace attrclient::refdriver
