// The boot-time logger settings read from the registry at registration.
#include "clientdll/trace/trace_boot_logger.h"

#include <cstring>

namespace attrclient {
namespace {

// Closes the registry key it holds.
class RegistryKeyHolder {
public:
    RegistryKeyHolder() = default;
    ~RegistryKeyHolder() {
        if (key_ != nullptr) (void)platform::System().RegCloseKey(key_);
    }
    RegistryKeyHolder(const RegistryKeyHolder&) = delete;
    RegistryKeyHolder& operator=(const RegistryKeyHolder&) = delete;

    // Opens `subKey` of `parent` for reading; false when it can't be opened.
    bool Open(platform::RegistryKey parent, const platform::char16* subKey) {
        platform::RegistryKey opened = nullptr;
        if (platform::System().RegOpenKeyExW(parent, subKey, 0, platform::kKeyRead, &opened) != 0) return false;
        key_ = opened;
        return true;
    }
    platform::RegistryKey get() const { return key_; }

private:
    platform::RegistryKey key_ = nullptr;
};

// A 4-byte value of `key`; false (and 0) when it can't be read.
bool ReadDword(platform::RegistryKey key, const platform::char16* name, std::uint32_t* value) {
    std::uint32_t data = 0;
    std::uint32_t type = 0;
    std::uint32_t size = sizeof data;
    if (platform::System().RegQueryValueExW(key, name, nullptr, &type, &data, &size) != 0) {
        *value = 0;
        return false;
    }
    *value = data;
    return true;
}

void PutU32(unsigned char* record, std::size_t offset, std::uint32_t value) {
    std::memcpy(record + offset, &value, sizeof value);
}

// The handle of the running boot-time logger; 0 when there is none.
platform::TraceHandle QueryGlobalLogger() {
    alignas(8) unsigned char properties[platform::kLoggerPropertiesSize] = {};
    PutU32(properties, platform::kWnodeBufferSizeOffset, platform::kLoggerPropertiesSize);
    PutU32(properties, platform::kWnodeFlagsOffset, platform::kWnodeFlagTracedGuid);
    const std::uint32_t status =
        platform::System().ControlTraceW(0, kGlobalLoggerName, properties, platform::kTraceControlQuery);
    if (status != platform::kErrorSuccess && status != platform::kErrorMoreData) return 0;
    platform::TraceHandle logger = 0;
    std::memcpy(&logger, properties + platform::kWnodeHistoricalContextOffset, sizeof logger);
    return logger;
}

}  // namespace

void FormatIdentifierLowercase(const ObjectIdentifier& id, platform::char16 (&out)[kIdentifierTextLength + 1]) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::size_t at = 0;
    auto hex = [&](std::uint32_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out[at++] = kDigits[(value >> shift) & 0xF];
    };
    hex(id.Data1, 8);
    out[at++] = '-';
    hex(id.Data2, 4);
    out[at++] = '-';
    hex(id.Data3, 4);
    out[at++] = '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) out[at++] = '-';
        hex(id.Data4[i], 2);
    }
    out[at] = 0;
}

void ApplyBootTimeLoggerSettings(TraceControl& control) {
    RegistryKeyHolder key;
    if (!key.Open(platform::kLocalMachine, kGlobalLoggerKey)) return;
    std::uint32_t start = 0;
    if (!ReadDword(key.get(), ATTR_TEXT("Start"), &start) || start == 0) return;

    platform::char16 subKeyName[kIdentifierTextLength + 1];
    FormatIdentifierLowercase(kTraceControlId, subKeyName);
    RegistryKeyHolder provider;
    if (!provider.Open(key.get(), subKeyName)) return;
    std::uint32_t flags = 0;
    std::uint32_t level = 0;
    (void)ReadDword(provider.get(), ATTR_TEXT("Flags"), &flags);
    (void)ReadDword(provider.get(), ATTR_TEXT("Level"), &level);
    if (start != 1) return;

    const platform::TraceHandle logger = QueryGlobalLogger();
    control.loggerHandle.store(logger, std::memory_order_relaxed);
    if (logger == 0) return;
    control.enableFlags.store(flags & 0x7FFFFFFFu, std::memory_order_relaxed);
    control.enableLevel.store(static_cast<std::uint8_t>(level & 0xFF), std::memory_order_relaxed);
}

}  // namespace attrclient
