// The boot-time logger settings: when no controller enabled the provider
// during registration, the registry may point its events at the platform's
// boot-time logger.
#pragma once

#include "clientdll/trace/trace.h"

namespace attrclient {

// The registry key of the boot-time logger, under HKEY_LOCAL_MACHINE.
inline constexpr platform::char16 kGlobalLoggerKey[] =
    ATTR_TEXT("SYSTEM\\CurrentControlSet\\Control\\Wmi\\GlobalLogger");
inline constexpr platform::char16 kGlobalLoggerName[] = ATTR_TEXT("GlobalLogger");

// Length of an identifier written as 8-4-4-4-12 hexadecimal digits, without braces.
inline constexpr std::size_t kIdentifierTextLength = 36;

// Writes `id` in lowercase hexadecimal with dashes and a terminator, as the
// boot-time logger's subkey is named.
void FormatIdentifierLowercase(const ObjectIdentifier& id, platform::char16 (&out)[kIdentifierTextLength + 1]);

// Reads the settings and, when they name a running boot-time logger, stores
// its handle and the configured flags and level into `control`.
void ApplyBootTimeLoggerSettings(TraceControl& control);

}  // namespace attrclient
