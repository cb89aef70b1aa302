// The results each public operation may give, whatever the driver answers and
// whichever allocation fails, and how many device calls it may make.
#pragma once

#include "runtime/result.h"
#include "hostile_driver_system.h"

#include <cstdint>
#include <initializer_list>

namespace attrclient::fuzz {

enum class Operation {
    GetFactory,
    CreateInstance,
    QueryInterface,
    Init,
    OpenFile,
    OpenCatalog,
    Query,
    Update,
    GetBinary,
    GetString,
    GetQword,
    SetValue,
    CreateDefinition,
    OpenDefinition,
    OpenDefinitionWithAccessCheck,
    NextDefinition,
    ReservedDefinitionOperation,
    GetName,
    GetProperty,  // GetType, GetFlags, GetDescription, GetOwner, GetProvider
    SetType,
    SetFlags,
    SetName,
    SetText,  // SetDescription, SetOwner, SetProvider
    Commit,
};

// Families of results besides single codes.
enum Family : std::uint32_t {
    kNone = 0,
    kDevice = 1,        // the device could not be opened or a request failed
    kDriverStatus = 2,  // a driver status s OR 0x10000000
};

struct Rule {
    Operation operation;
    std::initializer_list<ResultCode> codes;
    std::uint32_t families;
    std::uint32_t maxDeviceCalls;
};

// The codes a definition's lazy parse can end in: the bag reader's (a stored
// form under 16 bytes is an invalid argument to it) and the definition keys'.
#define ATTR_PARSE_CODES kBadFormat, kInvalidArg, kNotFound, kTypeMismatch, kFail, kOutOfMemory

inline const Rule kRules[] = {
    {Operation::GetFactory, {kComponentOk, kComponentOutOfMemory, kComponentPointer}, kNone, 0},
    {Operation::CreateInstance, {kComponentOk, kNoInterface, kComponentPointer, kComponentOutOfMemory}, kNone, 0},
    {Operation::QueryInterface, {kComponentOk, kNoInterface, kComponentPointer}, kNone, 0},
    {Operation::Init, {kComponentOk, kFail}, kNone, 0},
    {Operation::OpenFile, {kOk, kInvalidArg, kOutOfMemory}, kDevice, 1},
    {Operation::OpenCatalog, {kOk, kInvalidArg, kOutOfMemory}, kNone, 0},
    {Operation::Query,
     {kOk, kPartial, kInvalidArg, kInvalidName, kOutOfMemory, kBadFormat, kNotFound, kTypeMismatch},
     kDevice | kDriverStatus, 3},
    {Operation::Update, {kOk, kPartial, kInvalidArg, kOutOfMemory}, kDevice | kDriverStatus, 1},
    {Operation::GetBinary, {kOk, kInvalidArg, kInvalidName, kNotFound, kTypeMismatch, kMoreData}, kNone, 0},
    {Operation::GetString, {kOk, kInvalidArg, kInvalidName, kNotFound, kTypeMismatch, kOutOfMemory}, kNone, 0},
    {Operation::GetQword, {kOk, kInvalidArg, kInvalidName, kNotFound, kTypeMismatch}, kNone, 0},
    {Operation::SetValue, {kOk, kInvalidArg, kInvalidName, kOutOfMemory}, kNone, 0},
    {Operation::CreateDefinition, {kOk, kInvalidArg, kOutOfMemory}, kNone, 0},
    {Operation::OpenDefinition,
     {kOk, kInvalidArg, kOutOfMemory, kMoreData, kBadFormat, kNotFound, kTypeMismatch, kFail}, kDevice, 3},
    {Operation::OpenDefinitionWithAccessCheck,
     {kOk, kInvalidArg, kOutOfMemory, kMoreData, kBadFormat, kNotFound, kTypeMismatch, kFail, kAccessDenied},
     kDevice, 3},
    {Operation::NextDefinition,
     {kOk, kInvalidArg, kOutOfMemory, kMoreData, kBadFormat, kNoMoreItems, kNotFound, kTypeMismatch}, kDevice, 3},
    {Operation::ReservedDefinitionOperation, {kNotImplemented, kInvalidArg, kOutOfMemory}, kNone, 0},
    {Operation::GetName, {kOk, kInvalidArg, kOutOfMemory}, kNone, 0},
    {Operation::GetProperty, {kOk, ATTR_PARSE_CODES}, kNone, 0},
    {Operation::SetType, {kOk, kAccessDenied, ATTR_PARSE_CODES}, kNone, 0},
    {Operation::SetFlags, {kOk, kAccessDenied, ATTR_PARSE_CODES}, kNone, 0},
    {Operation::SetName, {kOk, kAccessDenied, ATTR_PARSE_CODES}, kNone, 0},
    {Operation::SetText, {kOk, ATTR_PARSE_CODES}, kNone, 0},
    {Operation::Commit, {kOk, ATTR_PARSE_CODES}, kDevice, 1},
};

#undef ATTR_PARSE_CODES

inline const Rule& RuleOf(Operation operation) {
    for (const Rule& rule : kRules)
        if (rule.operation == operation) return rule;
    FUZZ_CHECK(!"every operation has a rule");
    return kRules[0];
}

// The results of a device that can't be opened or a request that fails: the
// missing device, and every injected system error mapped (a failure that
// reports no error counts as a general failure).
inline bool IsDeviceFailure(ResultCode r) {
    if (r == kNoDevice) return true;
    for (std::uint32_t error : kInjectedErrors)
        if (r == ResultFromSystemError(error == 0 ? platform::kErrorGenFailure : error)) return true;
    return false;
}

// A driver status always has bit 28 set; no result code of the library or of
// a system error has it.
inline bool IsDriverStatus(ResultCode r) { return (static_cast<std::uint32_t>(r) & 0x10000000u) != 0; }

inline bool Allowed(const Rule& rule, ResultCode r) {
    for (ResultCode code : rule.codes)
        if (r == code) return true;
    if ((rule.families & kDevice) != 0 && IsDeviceFailure(r)) return true;
    if ((rule.families & kDriverStatus) != 0 && IsDriverStatus(r)) return true;
    return false;
}

}  // namespace attrclient::fuzz
