// The boot-time logger settings read at registration when no controller
// enabled the provider. The registry is the POSIX side's emulated one; the
// logger query is answered through the seam.
#include "clientdll/trace/trace.h"
#include "clientdll/trace/trace_boot_logger.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "platform/posix/posix_registry_emulation.h"
#endif

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace attrclient {
namespace {

using platform::ScopedSystemCall;
using platform::SystemCalls;
using platform::TraceHandle;

TEST(TraceBootLogger, SubkeyIsTheLowercaseControlIdentifier) {
    // The extra unit holds the terminator, which the string built from the pointer below relies
    // on.
    platform::char16 text[kIdentifierTextLength + 1];
    FormatIdentifierLowercase(kTraceControlId, text);
    EXPECT_EQ(std::basic_string<platform::char16>(text), ATTR_TEXT("0a65eb75-9d22-44d5-959c-5de3eb22d19c"));
}

#if defined(_WIN32)

TEST(TraceBootLoggerTest, Settings) {
    GTEST_SKIP() << "the registry these cases fill is the POSIX platform layer's emulated one";
}

#else

using Text = std::basic_string<platform::char16>;
const Text kKey = kGlobalLoggerKey;
// The provider's settings live in a subkey of the logger key, named by the identifier in the
// lowercase form checked above.
const Text kProviderKey = kKey + ATTR_TEXT("\\0a65eb75-9d22-44d5-959c-5de3eb22d19c");

// The answer of the "GlobalLogger" query: its status and the handle it puts
// into the record; no value means the query must not be made.
struct LoggerAnswer {
    std::uint32_t status;
    TraceHandle handle;
};

// Replaces the system calls that registration makes. Key opens and closes still reach the emulated
// registry but are counted, and the logger query gets a scripted answer. The replacements capture
// nothing, so all they share with the tests is kept in static members.
class TraceBootLoggerTest : public ::testing::Test {
protected:
    // Registration succeeds without ever calling the control callback, which is the situation of
    // no controller having enabled the provider. Whatever settings appear afterwards must come
    // from the registry and the query.
    TraceBootLoggerTest()
        : register_([](platform::TraceControlCallback, void*, const ObjectIdentifier*, std::uint32_t,
                       platform::TraceGuidRegistration*, const platform::char16*, const platform::char16*,
                       TraceHandle* handle) -> std::uint32_t {
              *handle = 0x5EED;
              return 0;
          }),
          unregister_([](TraceHandle) -> std::uint32_t { return 0; }),
          open_([](platform::RegistryKey parent, const platform::char16* sub, std::uint32_t options,
                   std::uint32_t access, platform::RegistryKey* out) {
              const std::int32_t status = platform::DefaultSystem().RegOpenKeyExW(parent, sub, options, access, out);
              EXPECT_EQ(access, platform::kKeyRead);
              // Only a successful open hands out a key, so a failed one must not be counted as
              // needing a close.
              if (status == 0) ++openKeys;
              return status;
          }),
          close_([](platform::RegistryKey key) {
              --openKeys;
              return platform::DefaultSystem().RegCloseKey(key);
          }),
          query_(&AnswerQuery) {
        // Statics outlive the fixture object, so each test has to start by resetting them.
        openKeys = 0;
        queries = 0;
        answer = LoggerAnswer{4201, 0};
        platform::posix::EmulatedRegistryClear();
    }
    // The body runs before the members are destroyed, so unregistering still goes to the replaced
    // call. The shared trace state is then reset for tests outside this fixture.
    ~TraceBootLoggerTest() override {
        UnregisterTracing();
        Trace().loggerHandle.store(0);
        Trace().enableLevel.store(1);
        Trace().enableFlags.store(0);
        platform::posix::EmulatedRegistryClear();
    }

    // The assertion returns from this helper only, not from the calling test. Setting a value also
    // creates the keys on its path, so callers need not create them first.
    static void SetDword(const Text& key, const platform::char16* name, std::uint32_t value) {
        ASSERT_TRUE(platform::posix::EmulatedRegistrySetDword(key.c_str(), name, value));
    }

    // Checks the request before answering it: session 0 with a name means the logger is looked up
    // by name, and code 0 is the query.
    static std::uint32_t AnswerQuery(TraceHandle session, const platform::char16* name, void* properties,
                                     std::uint32_t code) {
        ++queries;
        EXPECT_EQ(session, 0u);
        EXPECT_EQ(Text(name), ATTR_TEXT("GlobalLogger"));
        EXPECT_EQ(code, 0u);
        // 120 bytes, all zero but the buffer size and the traced-identifier flag.
        std::uint8_t expected[120] = {};
        expected[0] = 120;
        // The flag is 0x00020000 in the 32-bit field at offset 44; stored low byte first, its 02
        // falls on offset 46.
        expected[46] = 0x02;
        EXPECT_EQ(std::memcmp(properties, expected, sizeof expected), 0);
        // Written only after the comparison, which expects these bytes to be zero. The handle is
        // filled in even when the status is a failure, so a case can show that such a handle is
        // ignored.
        std::memcpy(static_cast<std::uint8_t*>(properties) + 8, &answer.handle, sizeof answer.handle);
        return answer.status;
    }

    // Opens minus closes; anything but 0 after registration means a key was leaked or closed
    // twice.
    static inline int openKeys = 0;
    static inline int queries = 0;
    static inline LoggerAnswer answer{};

    ScopedSystemCall<&SystemCalls::RegisterTraceGuidsW> register_;
    ScopedSystemCall<&SystemCalls::UnregisterTraceGuids> unregister_;
    ScopedSystemCall<&SystemCalls::RegOpenKeyExW> open_;
    ScopedSystemCall<&SystemCalls::RegCloseKey> close_;
    ScopedSystemCall<&SystemCalls::ControlTraceW> query_;
};

// What registration must leave behind. Settings that were not taken show as logger 0, flags 0 and
// level 1.
struct Expected {
    int queries;
    TraceHandle logger;
    std::uint32_t flags;
    std::uint8_t level;
};

// An empty optional means the value is not written at all. Flags and level must both be empty when
// providerKey is false, because writing either would create the key.
struct BootCase {
    const char* what;
    std::optional<std::uint32_t> start;  // no value: "Start" missing
    bool providerKey;
    std::optional<std::uint32_t> flags;
    std::optional<std::uint32_t> level;
    LoggerAnswer answer;
    Expected expected;
};

// The settings are taken only if Start is exactly 1, the provider key exists, and the query
// returns a nonzero handle with status 0 or 234. When Start or the key is wrong, the query must
// not even be made.
TEST_F(TraceBootLoggerTest, Settings) {
    // Has bits above the lowest 32, so a handle cut short on its way would not compare equal.
    constexpr TraceHandle kRunning = 0xB007'0000'0042;
    // Flags lose bit 31 and the level keeps its low byte: 0x80000004 becomes 0x4 and 0x105 becomes
    // 5. Missing values are taken as 0, which gives level 0 and differs from the level 1 of
    // settings not taken.
    const BootCase cases[] = {
        {"start 1, logger running", 1, true, 0x80000004, 0x105, {0, kRunning}, {1, kRunning, 0x4, 5}},
        {"start 1, query wants more room", 1, true, 0x4, 4, {234, kRunning}, {1, kRunning, 0x4, 4}},
        {"start 1, no running logger", 1, true, 0x80000004, 0x105, {4201, kRunning}, {1, 0, 0, 1}},
        {"start 1, query leaves the handle 0", 1, true, 0x4, 5, {0, 0}, {1, 0, 0, 1}},
        {"start 2", 2, true, 0x80000004, 0x105, {0, kRunning}, {0, 0, 0, 1}},
        {"start 0", 0, true, 0x4, 5, {0, kRunning}, {0, 0, 0, 1}},
        {"no start value", std::nullopt, true, 0x4, 5, {0, kRunning}, {0, 0, 0, 1}},
        {"no provider key", 1, false, std::nullopt, std::nullopt, {0, kRunning}, {0, 0, 0, 1}},
        {"unreadable flags and level count as 0", 1, true, std::nullopt, std::nullopt, {0, kRunning},
         {1, kRunning, 0, 0}},
        {"flags of bit 31 alone", 1, true, 0x80000000, 5, {0, kRunning}, {1, kRunning, 0, 5}},
    };
    for (const BootCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture clears the registry once per test, not per case, so keys of the previous
        // case would otherwise remain.
        platform::posix::EmulatedRegistryClear();
        ASSERT_TRUE(platform::posix::EmulatedRegistryCreateKey(kKey.c_str()));
        if (c.start) SetDword(kKey, ATTR_TEXT("Start"), *c.start);
        // Created separately from its values, so that a case can have the key present but empty.
        if (c.providerKey) {
            ASSERT_TRUE(platform::posix::EmulatedRegistryCreateKey(kProviderKey.c_str()));
        }
        if (c.flags) SetDword(kProviderKey, ATTR_TEXT("Flags"), *c.flags);
        if (c.level) SetDword(kProviderKey, ATTR_TEXT("Level"), *c.level);
        answer = c.answer;
        queries = 0;

        RegisterTracing();
        EXPECT_EQ(queries, c.expected.queries);
        EXPECT_EQ(Trace().loggerHandle.load(), c.expected.logger);
        EXPECT_EQ(Trace().enableFlags.load(), c.expected.flags);
        EXPECT_EQ(Trace().enableLevel.load(), c.expected.level);
        EXPECT_EQ(openKeys, 0) << "every key opened is closed";
        // Nothing of one registration may survive into the next: the third case expects level 1
        // right after the second took level 4.
        UnregisterTracing();
    }
}

// With an empty registry the logger key cannot be opened, and registration must carry on without a
// logger.
TEST_F(TraceBootLoggerTest, NoKeyNoQuery) {
    RegisterTracing();
    EXPECT_EQ(queries, 0);
    EXPECT_EQ(Trace().loggerHandle.load(), 0u);
    EXPECT_EQ(openKeys, 0);
}

// Follows the settings through to delivery: the level byte 3 and the handle 0x77 decide which
// events are sent and where.
TEST_F(TraceBootLoggerTest, TheBootTimeLoggerReceivesWhatFires) {
    SetDword(kKey, ATTR_TEXT("Start"), 1);
    SetDword(kProviderKey, ATTR_TEXT("Flags"), 0x80000004);
    SetDword(kProviderKey, ATTR_TEXT("Level"), 0x103);
    answer = {0, 0x77};
    // Static so that the lambda can reach it without a capture, and cleared because it would keep
    // its contents if the test ran again in the same process.
    static std::vector<std::pair<TraceHandle, std::uint16_t>> sent;
    sent.clear();
    ScopedSystemCall<&SystemCalls::TraceMessage> message(
        [](TraceHandle logger, std::uint32_t, const ObjectIdentifier*, std::uint16_t number,
           const platform::TracePiece*, std::size_t) -> std::uint32_t {
            sent.emplace_back(logger, number);
            return 0;
        });
    // Registry values and answer must be in place by now, as they are read during registration.
    RegisterTracing();
    ATTR_TRACE(trace_points::FileQueryFailed, TraceDword{1});  // level 2
    ATTR_TRACE(trace_points::FileQueryTooLarge);               // level 3
    ATTR_TRACE(trace_points::FileQueryStatusPartial);          // level 4: filtered out
    // The pairs are in firing order, which is why number 16 comes before 15.
    EXPECT_EQ(sent, (std::vector<std::pair<TraceHandle, std::uint16_t>>{{0x77, 16}, {0x77, 15}}));
}

// Checks the emulation that the fixture above depends on: names ignoring case, opens relative to a
// parent key, and the status codes 2 for not found, 234 for too little room and 6 for a bad
// handle.
TEST(EmulatedRegistry, ReadsAsTheRegistryDoes) {
    using namespace platform::posix;
    EmulatedRegistryClear();
    const platform::char16* path = ATTR_TEXT("Software\\Vendor\\App");
    ASSERT_TRUE(EmulatedRegistrySetDword(path, ATTR_TEXT("Count"), 7));
    ASSERT_TRUE(EmulatedRegistrySetDword(path, ATTR_TEXT("Count"), 9));  // replaces
    const std::uint8_t blob[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(EmulatedRegistrySetValue(path, ATTR_TEXT("Blob"), 3, blob, sizeof blob));

    const platform::SystemCalls& system = platform::DefaultSystem();
    platform::RegistryKey parent = nullptr;
    platform::RegistryKey key = nullptr;
    // Only a value under App was set, yet its parent opens too: the intermediate keys were created
    // along the way.
    ASSERT_EQ(system.RegOpenKeyExW(platform::kLocalMachine, ATTR_TEXT("software\\VENDOR"), 0, platform::kKeyRead,
                                   &parent),
              0);
    ASSERT_EQ(system.RegOpenKeyExW(parent, ATTR_TEXT("app"), 0, platform::kKeyRead, &key), 0);
    // Starts out non-null to show that a failed open resets the output to null.
    platform::RegistryKey missing = reinterpret_cast<platform::RegistryKey>(1);
    EXPECT_EQ(system.RegOpenKeyExW(parent, ATTR_TEXT("Other"), 0, platform::kKeyRead, &missing), 2);
    EXPECT_EQ(missing, nullptr);

    std::uint32_t value = 0;
    std::uint32_t type = 0;
    // Goes in as the room available and comes out as the size of the data, so it has to be set
    // again before the next read.
    std::uint32_t size = sizeof value;
    EXPECT_EQ(system.RegQueryValueExW(key, ATTR_TEXT("count"), nullptr, &type, &value, &size), 0);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(type, kRegistryDword);
    EXPECT_EQ(size, 4u);

    // Too small a buffer gives the size it needs and copies nothing.
    value = 0;
    size = sizeof value;
    EXPECT_EQ(system.RegQueryValueExW(key, ATTR_TEXT("Blob"), nullptr, &type, &value, &size), 234);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(system.RegQueryValueExW(key, ATTR_TEXT("Absent"), nullptr, &type, &value, &size), 2);

    EXPECT_EQ(system.RegCloseKey(key), 0);
    EXPECT_EQ(system.RegCloseKey(parent), 0);
    // The address of a local variable was never handed out as a key, so closing it is refused.
    EXPECT_EQ(system.RegCloseKey(reinterpret_cast<platform::RegistryKey>(&value)), 6);
    EmulatedRegistryClear();
    // Clearing removes the keys as well as the values, including those created only as parents.
    EXPECT_EQ(system.RegOpenKeyExW(platform::kLocalMachine, ATTR_TEXT("Software"), 0, platform::kKeyRead, &key), 2);
}

#endif  // _WIN32

}  // namespace
}  // namespace attrclient
