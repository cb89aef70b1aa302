// A system that refuses the trace registration: the library goes on without
// tracing, and never unregisters a registration it was not given, which the
// real system would answer with an error against a handle of no one's.
#include "clientdll/frame/trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace attrclient {
namespace {

using platform::ScopedSystemCall;
using platform::SystemCalls;
using platform::TraceHandle;

TEST(TraceRefusedRegistration, NothingIsUnregisteredAndNothingFires) {
    static std::vector<TraceHandle> unregistered;
    static int messages = 0;
    unregistered.clear();
    messages = 0;
    // Every error the registration call can give comes with no handle.
    for (const std::uint32_t refusal : {platform::kErrorNotEnoughMemory, platform::kErrorAccessDenied,
                                        platform::kErrorInvalidParameter}) {
        static std::uint32_t answer = 0;
        answer = refusal;
        ScopedSystemCall<&SystemCalls::RegisterTraceGuidsW> registerCall(
            [](platform::TraceControlCallback, void*, const ObjectIdentifier*, std::uint32_t,
               platform::TraceGuidRegistration*, const platform::char16*, const platform::char16*,
               TraceHandle*) { return answer; });
        ScopedSystemCall<&SystemCalls::UnregisterTraceGuids> unregisterCall([](TraceHandle handle) {
            unregistered.push_back(handle);
            return std::uint32_t{0};
        });
        ScopedSystemCall<&SystemCalls::TraceMessage> messageCall(
            [](TraceHandle, std::uint32_t, const ObjectIdentifier*, std::uint16_t, const platform::TracePiece*,
               std::size_t) {
                ++messages;
                return std::uint32_t{0};
            });
        // No boot-time logger either.
        ScopedSystemCall<&SystemCalls::RegOpenKeyExW> openKey(
            [](platform::RegistryKey, const platform::char16*, std::uint32_t, std::uint32_t,
               platform::RegistryKey* out) {
                *out = nullptr;
                return std::int32_t{2};
            });

        Trace().registrationHandle = 0;
        RegisterTracing();
        ATTR_TRACE(trace_points::TransportNoDevice);
        ATTR_TRACE(trace_points::ClientOpenFile, TraceWideText{ATTR_TEXT("client")}, TraceDword{1});
        UnregisterTracing();
        EXPECT_FALSE(Trace().active.load()) << refusal;
        ATTR_TRACE(trace_points::TransportNoDevice);
    }
    EXPECT_TRUE(unregistered.empty());
    EXPECT_EQ(messages, 0);
}

}  // namespace
}  // namespace attrclient
