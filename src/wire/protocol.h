// The contract with the attribute driver: device path, control codes,
// reserved bag keys and the status rule. Shared by the transport, the
// reference drivers and the tests; header-only so that kernel-mode code can
// include it.
#pragma once

#include "platform/platform.h"

#include <attrclient/attrclient.h>

#include <cstdint>

namespace attrclient::protocol {

using char16 = attr_char16;

inline constexpr char16 kDevicePath[] = ATTR_TEXT("\\\\.\\QELVAR");

inline constexpr std::uint32_t kReadAccess = platform::kControlReadAccess;
inline constexpr std::uint32_t kWriteAccess = platform::kControlWriteAccess;
using platform::ControlCode;
// The access a handle must have been opened with to send `code`.
constexpr std::uint32_t RequiredAccess(std::uint32_t code) { return platform::ControlCodeAccess(code); }

inline constexpr std::uint32_t IOCTL_ATTR_OPEN_FILE = ControlCode(0x800, kReadAccess);
inline constexpr std::uint32_t IOCTL_ATTR_QUERY_VALUES = ControlCode(0x801, kReadAccess);
inline constexpr std::uint32_t IOCTL_ATTR_UPDATE_VALUES = ControlCode(0x802, kWriteAccess);
inline constexpr std::uint32_t IOCTL_ATTR_GET_DEFINITION = ControlCode(0x804, kReadAccess);
inline constexpr std::uint32_t IOCTL_ATTR_STORE_DEFINITION = ControlCode(0x805, kWriteAccess);
inline constexpr std::uint32_t IOCTL_ATTR_ENUM_DEFINITIONS = ControlCode(0x806, kReadAccess);

static_assert(IOCTL_ATTR_OPEN_FILE == 0x226000);
static_assert(IOCTL_ATTR_QUERY_VALUES == 0x226004);
static_assert(IOCTL_ATTR_UPDATE_VALUES == 0x22A008);
static_assert(IOCTL_ATTR_GET_DEFINITION == 0x226010);
static_assert(IOCTL_ATTR_STORE_DEFINITION == 0x22A014);
static_assert(IOCTL_ATTR_ENUM_DEFINITIONS == 0x226018);

// Replies with a bag start with this much room; a driver that needs more fails
// the call with ERROR_MORE_DATA and the size it needs in the first four bytes.
inline constexpr std::uint32_t kInitialReplySize = 2048;
inline constexpr std::uint32_t kMaxDeviceCalls = 3;

// Statuses of the query's $ReturnCode and the update's reply.
inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusPartial = 262;

// The reserved keys; every key the library writes or reads begins with "$".
inline constexpr char16 kTxnId[] = ATTR_TEXT("$TxnId");
inline constexpr char16 kFileHandle[] = ATTR_TEXT("$FileHandle");
inline constexpr char16 kClientName[] = ATTR_TEXT("$ClientName");
inline constexpr char16 kQueryFlags[] = ATTR_TEXT("$QueryFlags");
inline constexpr char16 kUpdateFlags[] = ATTR_TEXT("$UpdateFlags");
inline constexpr char16 kNumAttrs[] = ATTR_TEXT("$NumAttrs");
inline constexpr char16 kReturnCode[] = ATTR_TEXT("$ReturnCode");
inline constexpr char16 kAttrType[] = ATTR_TEXT("$AttrType");
inline constexpr char16 kAttrFlags[] = ATTR_TEXT("$AttrFlags");
inline constexpr char16 kAttrName[] = ATTR_TEXT("$AttrName");
inline constexpr char16 kAttrDesc[] = ATTR_TEXT("$AttrDesc");
inline constexpr char16 kAttrOwner[] = ATTR_TEXT("$AttrOwner");
inline constexpr char16 kAttrProvidr[] = ATTR_TEXT("$AttrProvidr");
inline constexpr char16 kAttrPrvFlag[] = ATTR_TEXT("$AttrPrvFlag");

inline constexpr const char16* kReservedKeys[] = {
    kTxnId,    kFileHandle, kClientName, kQueryFlags, kUpdateFlags, kNumAttrs,    kReturnCode,
    kAttrType, kAttrFlags,  kAttrName,   kAttrDesc,   kAttrOwner,   kAttrProvidr, kAttrPrvFlag,
};

inline constexpr char16 kReservedPrefix = u'$';

// Where the library's query request puts its first entries, before the names
// asked for: a driver looks for each of them there first, and anywhere else
// only when it is not there.
inline constexpr std::uint32_t kClientNamePlace = 0;
inline constexpr std::uint32_t kTxnIdPlace = 1;
inline constexpr std::uint32_t kFileHandlePlace = 2;
inline constexpr std::uint32_t kFlagsPlace = 3;
inline constexpr std::uint32_t kNumAttrsPlace = 4;

static_assert(sizeof(kUpdateFlags) / sizeof(char16) - 1 == 12);
static_assert(sizeof(kAttrProvidr) / sizeof(char16) - 1 == 12);
static_assert(sizeof(kAttrPrvFlag) / sizeof(char16) - 1 == 12);

}  // namespace attrclient::protocol
