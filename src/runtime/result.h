// Result codes and the two conversions of outside failures into them.
#pragma once

#include <attrclient/attrclient.h>

#include <cstdint>

namespace attrclient {

inline constexpr ResultCode kComponentOk = ATTR_S_COMPONENT_OK;
inline constexpr ResultCode kOk = ATTR_S_OK;
inline constexpr ResultCode kPartial = ATTR_S_PARTIAL;
inline constexpr ResultCode kNoInterface = ATTR_E_NO_INTERFACE;
inline constexpr ResultCode kComponentOutOfMemory = ATTR_E_COMPONENT_OUT_OF_MEMORY;
inline constexpr ResultCode kComponentPointer = ATTR_E_COMPONENT_POINTER;
inline constexpr ResultCode kNotImplemented = ATTR_E_NOT_IMPLEMENTED;
inline constexpr ResultCode kFail = ATTR_E_FAIL;
inline constexpr ResultCode kAccessDenied = ATTR_E_ACCESS_DENIED;
inline constexpr ResultCode kOutOfMemory = ATTR_E_OUT_OF_MEMORY;
inline constexpr ResultCode kInvalidArg = ATTR_E_INVALID_ARG;
inline constexpr ResultCode kInvalidName = ATTR_E_INVALID_NAME;
inline constexpr ResultCode kMoreData = ATTR_E_MORE_DATA;
inline constexpr ResultCode kNoMoreItems = ATTR_E_NO_MORE_ITEMS;
inline constexpr ResultCode kNoDevice = ATTR_E_NO_DEVICE;
inline constexpr ResultCode kNotFound = ATTR_E_NOT_FOUND;
inline constexpr ResultCode kTypeMismatch = ATTR_E_TYPE_MISMATCH;
inline constexpr ResultCode kBadFormat = ATTR_E_BAD_FORMAT;

constexpr bool Failed(ResultCode r) { return r < 0; }
constexpr bool Succeeded(ResultCode r) { return r >= 0; }

// HRESULT_FROM_WIN32: a positive error e becomes 0x80070000 | (e & 0xFFFF).
constexpr ResultCode ResultFromSystemError(std::uint32_t error) {
    auto e = static_cast<std::int32_t>(error);
    if (e <= 0) return e;
    return static_cast<ResultCode>(0x80070000u | (error & 0xFFFFu));
}

// 0 stays 0, 262 is partial success, anything else gains bit 28 (HRESULT_FROM_NT).
constexpr ResultCode ResultFromDriverStatus(std::uint32_t status) {
    if (status == 0) return kOk;
    if (status == 262) return kPartial;
    return static_cast<ResultCode>(status | 0x10000000u);
}

}  // namespace attrclient

// Evaluates its argument once and returns it from the enclosing function when it failed.
#define ATTR_RETURN_IF_FAILED(expr)                               \
    do {                                                          \
        const ::ResultCode attrResult_ = (expr);                  \
        if (attrResult_ < 0) return attrResult_;                  \
    } while (0)
