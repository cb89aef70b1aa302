// ATTR_DEBUG_CHECK(condition): a precondition or invariant that the code
// relies on and that no input from outside can break, only a fault of the
// code itself. Debug builds stop at once, naming it; release builds do not
// evaluate the condition, so a check never changes a result or the speed of
// what ships, and never throws.
#pragma once

#if defined(NDEBUG)

#define ATTR_DEBUG_CHECK(condition) static_cast<void>(sizeof(!(condition)))

#else

#if __STDC_HOSTED__
#include <cstdio>
#include <cstdlib>
#endif

namespace attrclient::platform {

[[noreturn]] inline void DebugCheckFailed(const char* condition, const char* file, int line) {
#if __STDC_HOSTED__
    std::fprintf(stderr, "%s:%d: debug check failed: %s\n", file, line, condition);
    std::abort();
#else
    // A kernel-mode build: no output to name it on; the debugger shows where.
    static_cast<void>(condition);
    static_cast<void>(file);
    static_cast<void>(line);
    __builtin_trap();
#endif
}

}  // namespace attrclient::platform

#define ATTR_DEBUG_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::attrclient::platform::DebugCheckFailed(#condition, __FILE__, __LINE__))

#endif
