// The trace switch: registration, the control callback, filtering by level and
// flag, unregistration, and what a trace point that doesn't fire costs.
#include "clientdll/trace/trace.h"
#include "support/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace attrclient {
namespace {

using platform::ScopedSystemCall;
using platform::SystemCalls;
using platform::TraceHandle;
using testing::TraceRecorder;

// One point of each level, without arguments.
constexpr const TracePoint& kErrorPoint = trace_points::TransportNoDevice;
// The four points have levels 2, 3, 4 and 5 in this order and all fire on flag 0x4; the expected
// lists in the tests below depend on both.
constexpr const TracePoint& kWarningPoint = trace_points::FileQueryTooLarge;
constexpr const TracePoint& kInformationPoint = trace_points::FileQueryStatusPartial;
constexpr const TracePoint& kVerbosePoint = trace_points::FileQueryStatusOk;

// A trace controller behind the seam: it captures what the registration passes
// and sends enable and disable requests through the captured callback.
class FakeController {
public:
    // A nonzero value, because a registration handle of 0 means that nothing is registered.
    static constexpr TraceHandle kRegistration = 0x5EED;

    // Holds the identifiers by value, so the tests can look at them after the registration call
    // has returned and its arguments are gone.
    struct Registration {
        platform::TraceControlCallback callback = nullptr;
        void* context = nullptr;
        ObjectIdentifier control{};
        std::uint32_t guidCount = 0;
        ObjectIdentifier firstGuid{};
        // Starts as a non-null marker that is never dereferenced. A null found later therefore
        // proves that the registration passed null, not that the field was left unset.
        const platform::char16* mofImagePath = reinterpret_cast<const platform::char16*>(1);
        const platform::char16* mofResourceName = reinterpret_cast<const platform::char16*>(1);
    };

    // Puts static functions in place of six platform calls. They receive no object of their own
    // and reach the controller through self, so only one controller may exist at a time.
    FakeController()
        : register_(&Register), unregister_(&Unregister), logger_(&LoggerOf), level_(&LevelOf), flags_(&FlagsOf),
          openKey_(&NoKey) {
        self = this;
    }
    // Runs before the hook members are destroyed, so no trace call may arrive from here on. The
    // fixture unregisters in TearDown, while the controller is still whole.
    ~FakeController() { self = nullptr; }

    // Makes the registration itself send an enable request, as a controller
    // that is already running does.
    void EnableDuringRegistration(TraceHandle logger, std::uint8_t level, std::uint32_t flags) {
        // Takes effect only if set before RegisterTracing, because Register looks at it during
        // that call.
        enableOnRegister_ = true;
        Offer(logger, level, flags);
    }

    // Sends a control request; the buffer names the offered logger.
    std::uint32_t Send(std::uint32_t request, std::uint32_t* bufferSize = nullptr) {
        // A size for callers that don't care what the callback writes there. Passing null
        // therefore doesn't hand null to the callback; a test that wants that must call it
        // directly.
        std::uint32_t size = 48;
        if (bufferSize == nullptr) bufferSize = &size;
        EXPECT_NE(registration.callback, nullptr);
        return registration.callback(request, registration.context, bufferSize, &buffer_);
    }
    // The offer comes first because the callback, while handling the request, asks for the logger,
    // level and flags through the replaced calls.
    std::uint32_t Enable(TraceHandle logger, std::uint8_t level, std::uint32_t flags) {
        Offer(logger, level, flags);
        return Send(platform::kTraceEnableRequest);
    }

    Registration registration;
    std::vector<TraceHandle> unregistered;
    // Counts attempts to open a registry key, which shows whether the boot-time settings were
    // consulted.
    int registryOpens = 0;

private:
    // The callback gets this as an untyped pointer and hands it to LoggerOf, which reads the
    // logger back out.
    struct Buffer {
        TraceHandle logger;
    };

    void Offer(TraceHandle logger, std::uint8_t level, std::uint32_t flags) {
        buffer_.logger = logger;
        offeredLevel_ = level;
        offeredFlags_ = flags;
    }

    // Plays the platform's side of a registration. An enable request sent from here reaches the
    // callback before the registration handle has been handed out, so the callback can't depend on
    // that handle.
    static std::uint32_t Register(platform::TraceControlCallback callback, void* context,
                                  const ObjectIdentifier* control, std::uint32_t guidCount,
                                  platform::TraceGuidRegistration* guids, const platform::char16* mofImagePath,
                                  const platform::char16* mofResourceName, TraceHandle* handle) {
        // Must be filled in before the enable request below, since Send takes the callback and its
        // context from it.
        Registration& r = self->registration;
        r = {callback, context, *control, guidCount, guidCount > 0 ? *guids[0].guid : ObjectIdentifier{},
             mofImagePath, mofResourceName};
        if (self->enableOnRegister_) self->Send(platform::kTraceEnableRequest);
        *handle = kRegistration;
        return 0;
    }
    static std::uint32_t Unregister(TraceHandle handle) {
        self->unregistered.push_back(handle);
        return 0;
    }
    static TraceHandle LoggerOf(void* buffer) { return static_cast<Buffer*>(buffer)->logger; }
    // Answers only for the logger that was offered. If the callback asked with any other handle it
    // would get level 0 and flags 0, and the switch comparisons would fail.
    static std::uint8_t LevelOf(TraceHandle logger) { return logger == self->buffer_.logger ? self->offeredLevel_ : 0; }
    static std::uint32_t FlagsOf(TraceHandle logger) { return logger == self->buffer_.logger ? self->offeredFlags_ : 0; }
    // No boot-time logger settings: the registry has no key.
    static std::int32_t NoKey(platform::RegistryKey, const platform::char16*, std::uint32_t, std::uint32_t,
                              platform::RegistryKey* out) {
        ++self->registryOpens;
        *out = nullptr;
        // ERROR_FILE_NOT_FOUND, the Windows answer for a key that doesn't exist.
        return 2;
    }

    // Lets the static replacements find the current controller; null whenever none exists.
    static inline FakeController* self = nullptr;
    bool enableOnRegister_ = false;
    Buffer buffer_{0};
    std::uint8_t offeredLevel_ = 0;
    std::uint32_t offeredFlags_ = 0;
    // The hooks are declared after the data their functions use, so they are set up last and
    // destroyed first.
    ScopedSystemCall<&SystemCalls::RegisterTraceGuidsW> register_;
    ScopedSystemCall<&SystemCalls::UnregisterTraceGuids> unregister_;
    ScopedSystemCall<&SystemCalls::GetTraceLoggerHandle> logger_;
    ScopedSystemCall<&SystemCalls::GetTraceEnableLevel> level_;
    ScopedSystemCall<&SystemCalls::GetTraceEnableFlags> flags_;
    ScopedSystemCall<&SystemCalls::RegOpenKeyExW> openKey_;
};

// Gathers the four values so that a test can compare the whole switch at once and notice a field
// that changed by mistake.
struct SwitchState {
    bool active;
    TraceHandle logger;
    std::uint8_t level;
    std::uint32_t flags;
    bool operator==(const SwitchState&) const = default;
};

// Loads the fields one after another, so the result is a consistent picture only while no other
// thread changes the switch. The tests send their requests from their own thread.
SwitchState CurrentSwitch() {
    const TraceControl& t = Trace();
    return {t.active.load(), t.loggerHandle.load(), t.enableLevel.load(), t.enableFlags.load()};
}

// Leaves the process's switch as it found it.
class TraceSwitchTest : public ::testing::Test {
protected:
    // Unregisters first, while the controller still stands in for the platform, then puts back the
    // values 0, 1, 0 and 0 so that the next test doesn't inherit a logger or handle.
    void TearDown() override {
        UnregisterTracing();
        Trace().loggerHandle.store(0);
        Trace().enableLevel.store(1);
        Trace().enableFlags.store(0);
        Trace().registrationHandle = 0;
    }

    // Fires one point of each level and answers which levels reached the platform.
    static std::vector<int> LevelsThatFire(const TraceRecorder& recorder) {
        // The result covers everything the recorder holds, so events from an earlier call show up
        // again unless the caller clears the recorder in between.
        ATTR_TRACE(kErrorPoint);
        ATTR_TRACE(kWarningPoint);
        ATTR_TRACE(kInformationPoint);
        ATTR_TRACE(kVerbosePoint);
        std::vector<int> levels;
        for (const auto& event : recorder.events()) levels.push_back(event.point->level);
        return levels;
    }

    // As a member it is in place before the test body registers and outlives TearDown, so
    // registration and unregistration both reach it.
    FakeController controller;
};

TEST_F(TraceSwitchTest, RegistrationNamesTheCallbackTheSwitchAndTheControlIdentifier) {
    RegisterTracing();
    const auto& r = controller.registration;
    ASSERT_NE(r.callback, nullptr);
    // The context is the switch itself, which is how the callback finds the values it has to
    // change.
    EXPECT_EQ(r.context, &Trace());
    EXPECT_EQ(std::memcmp(&r.control, &kTraceControlId, sizeof r.control), 0);
    EXPECT_EQ(r.guidCount, 1u);
    EXPECT_EQ(std::memcmp(&r.firstGuid, &kTraceControlId, sizeof r.firstGuid), 0);
    EXPECT_EQ(r.mofImagePath, nullptr);
    EXPECT_EQ(r.mofResourceName, nullptr);
    EXPECT_EQ(Trace().registrationHandle, FakeController::kRegistration);
    // Being active means only that registration has run. With flags 0 no point passes the filter
    // until a controller enables the provider.
    EXPECT_EQ(CurrentSwitch(), (SwitchState{true, 0, 1, 0}));
    // No controller answered, so the boot-time logger settings are read.
    EXPECT_EQ(controller.registryOpens, 1);
}

TEST_F(TraceSwitchTest, RegistrationStartsFromAFreshSwitch) {
    // All three leftovers differ from the starting values, so a missed reset of any one of them
    // shows.
    Trace().loggerHandle.store(77);
    Trace().enableLevel.store(9);
    Trace().enableFlags.store(0xFF);
    RegisterTracing();
    EXPECT_EQ(CurrentSwitch(), (SwitchState{true, 0, 1, 0}));
}

TEST_F(TraceSwitchTest, AnEnableDuringRegistrationTakesThePlaceOfTheBootTimeSettings) {
    controller.EnableDuringRegistration(0x1000, 5, 0x4);
    RegisterTracing();
    // The values sent during the platform call are still there afterwards, so the switch has to be
    // reset before that call and not after it.
    EXPECT_EQ(CurrentSwitch(), (SwitchState{true, 0x1000, 5, 0x4}));
    EXPECT_EQ(controller.registryOpens, 0);
}

TEST_F(TraceSwitchTest, NothingFiresBeforeRegistrationOrAfterUnregistration) {
    TraceRecorder recorder(TraceRecorder::kRecordOnly);
    // Whatever level and flags were left behind, an inactive switch fires nothing.
    Trace().enableLevel.store(0xFF);
    Trace().enableFlags.store(0xFFFFFFFF);
    EXPECT_TRUE(LevelsThatFire(recorder).empty());

    RegisterTracing();
    ASSERT_EQ(controller.Enable(0x1000, 5, 0x4), 0u);
    EXPECT_EQ(LevelsThatFire(recorder), (std::vector<int>{2, 3, 4, 5}));
    // The logger has travelled from the controller's buffer through the callback into the switch
    // and from there to the message call.
    EXPECT_EQ(recorder.events().front().logger, 0x1000u);

    recorder.Clear();
    UnregisterTracing();
    EXPECT_EQ(controller.unregistered, std::vector<TraceHandle>{FakeController::kRegistration});
    EXPECT_EQ(Trace().registrationHandle, 0u);
    EXPECT_FALSE(Trace().active.load());
    EXPECT_TRUE(LevelsThatFire(recorder).empty());

    // A second unregistration has nothing left to end.
    UnregisterTracing();
    EXPECT_EQ(controller.unregistered.size(), 1u);
}

TEST_F(TraceSwitchTest, LevelAndFlagsFilter) {
    struct Case {
        std::uint8_t level;
        std::uint32_t flags;
        std::vector<int> fire;
    };
    // A point fires when its level is at most the enabled level and flag 0x4 is set. Level 3 gives
    // 2 and 3; levels 0 and 1 lie below every point here; 0xFF shows that levels above 5 are
    // accepted. 0x7FFFFFFB has all the lower 31 bits except 0x4, so no other bit can take its
    // place.
    const Case cases[] = {
        {3, 0x4, {2, 3}},
        {5, 0x3, {}},
        {5, 0x4, {2, 3, 4, 5}},
        {2, 0xFFFFFFFF, {2}},
        {4, 0x7FFFFFFB, {}},
        {0, 0x4, {}},
        {1, 0x4, {}},
        {0xFF, 0x4, {2, 3, 4, 5}},
    };
    // One registration serves all rows: each enable request replaces the previous values with no
    // disable in between.
    RegisterTracing();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << int(c.level) << " flags 0x" << std::hex << c.flags);
        // A new recorder for each row, so no events carry over from the row before.
        TraceRecorder recorder(TraceRecorder::kRecordOnly);
        ASSERT_EQ(controller.Enable(0x1000, c.level, c.flags), 0u);
        EXPECT_EQ(LevelsThatFire(recorder), c.fire);
    }
}

TEST_F(TraceSwitchTest, DisableClearsLoggerLevelAndFlags) {
    RegisterTracing();
    ASSERT_EQ(controller.Enable(0x1000, 5, 0x4), 0u);
    std::uint32_t size = 48;
    ASSERT_EQ(controller.Send(platform::kTraceDisableRequest, &size), 0u);
    EXPECT_EQ(size, 0u);
    // Disabling leaves the provider registered and active. The level drops to 0, not to the 1 that
    // a registration starts with.
    EXPECT_EQ(CurrentSwitch(), (SwitchState{true, 0, 0, 0}));
    TraceRecorder recorder(TraceRecorder::kRecordOnly);
    EXPECT_TRUE(LevelsThatFire(recorder).empty());

    // The same registration can be enabled again, here with a different logger and a lower level.
    ASSERT_EQ(controller.Enable(0x2000, 2, 0x4), 0u);
    EXPECT_EQ(LevelsThatFire(recorder), std::vector<int>{2});
}

TEST_F(TraceSwitchTest, OtherRequestsAreRefusedAndChangeNothing) {
    RegisterTracing();
    ASSERT_EQ(controller.Enable(0x1000, 3, 0x4), 0u);
    const SwitchState before = CurrentSwitch();
    // Requests 4 and 5 are left out because they are the enable and disable requests.
    for (std::uint32_t request : {0u, 1u, 2u, 3u, 6u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(request);
        std::uint32_t size = 48;
        // 87 is ERROR_INVALID_PARAMETER. The size is set to 0 on a refusal as well, just as on
        // success.
        EXPECT_EQ(controller.Send(request, &size), 87u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(CurrentSwitch(), before);
    }
}

TEST_F(TraceSwitchTest, TheCallbackToleratesANullSizeLocation) {
    RegisterTracing();
    ASSERT_NE(controller.registration.callback, nullptr);
    // Calls the callback directly, because Send would replace a null size pointer with one of its
    // own.
    FakeController::Registration r = controller.registration;
    EXPECT_EQ(r.callback(platform::kTraceDisableRequest, r.context, nullptr, nullptr), 0u);
    EXPECT_EQ(r.callback(3, r.context, nullptr, nullptr), 87u);
}

TEST_F(TraceSwitchTest, APointThatDoesNotFireGathersNoArgument) {
    int gathered = 0;
    // Counts its own evaluations. The macro has to test the switch before it evaluates its
    // arguments; a plain function call would evaluate them every time.
    auto argument = [&] {
        ++gathered;
        return TraceDword{7};
    };
    TraceRecorder recorder(kLevelWarning, kTraceEnableFlag);
    ATTR_TRACE(trace_points::FileQueryStatusOther, argument());     // level 3: fires
    ATTR_TRACE(trace_points::FileQueryFailed, argument());          // level 2: fires
    ATTR_TRACE(trace_points::DefinitionParseFailed, argument());    // level 2: fires
    // The level would now let the point through, so only the missing flag holds it back. The next
    // switch setting reverses this: the flag matches and the level is too low.
    recorder.SetSwitch(kLevelVerbose, 0x3);
    ATTR_TRACE(trace_points::FileQueryStatusOther, argument());     // flag 0x4 missing
    recorder.SetSwitch(kLevelError, kTraceEnableFlag);
    ATTR_TRACE(trace_points::FileQueryStatusOther, argument());     // level too high
    // Three points fired and the argument ran three times, so it is evaluated once per event and
    // not at all for the two that stayed silent.
    EXPECT_EQ(gathered, 3);
    EXPECT_EQ(recorder.events().size(), 3u);
}

// The real platform's registration: under Wine its event tracing is stubbed
// and on POSIX no controller runs unless ATTRCLIENT_TRACE is set; either way
// registration, tracing and unregistration must go through without failing.
TEST(TraceRealPlatform, RegistersTracesAndUnregisters) {
    // Static so that the lambdas below can use it without a capture. It outlives the test, so it
    // has to be emptied in case the test is repeated in one process.
    static std::vector<std::uint32_t> statuses;
    statuses.clear();
    ScopedSystemCall<&SystemCalls::RegisterTraceGuidsW> registerCall(
        [](platform::TraceControlCallback callback, void* context, const ObjectIdentifier* control,
           std::uint32_t count, platform::TraceGuidRegistration* guids, const platform::char16* image,
           const platform::char16* resource, TraceHandle* handle) {
            // Goes to the default platform directly; the replaced entry would lead straight back
            // into this lambda.
            const std::uint32_t status = platform::DefaultSystem().RegisterTraceGuidsW(
                callback, context, control, count, guids, image, resource, handle);
            statuses.push_back(status);
            return status;
        });
    ScopedSystemCall<&SystemCalls::UnregisterTraceGuids> unregisterCall([](TraceHandle handle) {
        const std::uint32_t status = platform::DefaultSystem().UnregisterTraceGuids(handle);
        statuses.push_back(status);
        return status;
    });
    static int messages = 0;
    messages = 0;
    ScopedSystemCall<&SystemCalls::TraceMessage> messageCall(
        [](TraceHandle logger, std::uint32_t flags, const ObjectIdentifier* component, std::uint16_t number,
           const platform::TracePiece* pieces, std::size_t count) {
            ++messages;
            return platform::DefaultSystem().TraceMessage(logger, flags, component, number, pieces, count);
        });

    RegisterTracing();
    EXPECT_TRUE(Trace().active.load());
    // Switch the events on as a controller would, so that the real message call runs.
    const std::uint8_t level = Trace().enableLevel.load();
    // The level and flags that registration left are kept and put back before unregistration, so
    // the forced values last only for the two points.
    const std::uint32_t flags = Trace().enableFlags.load();
    Trace().enableLevel.store(kLevelVerbose);
    Trace().enableFlags.store(kTraceEnableFlag);
    ATTR_TRACE(trace_points::ClientOpenFile, TraceWideText{ATTR_TEXT("client")}, TraceDword{0x1234});
    ATTR_TRACE(trace_points::CatalogEnumNext, TraceCountedText{nullptr, 0});
    Trace().enableLevel.store(level);
    Trace().enableFlags.store(flags);
    // Counts the calls made, not their success, as the result of the message call may differ
    // between platforms.
    EXPECT_EQ(messages, 2);
    UnregisterTracing();
    EXPECT_FALSE(Trace().active.load());
    EXPECT_EQ(Trace().registrationHandle, 0u);
    // Without this an empty list would let the loop below pass without checking a single status.
    ASSERT_FALSE(statuses.empty());
    for (std::uint32_t status : statuses) EXPECT_EQ(status, 0u);
}

}  // namespace
}  // namespace attrclient
