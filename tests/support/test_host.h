// An application's host object for tests: counts what the library calls on it.
#pragma once

#include <attrclient/attrclient.h>

#include <cstdint>

namespace attrclient::testing {

template <typename T>
using PlainCount = T;

// What every test host answers alike: no interfaces, references counted, and
// the reserved calls, which the library never makes, counted as unexpected.
// Count is PlainCount, or std::atomic where the calls come on any thread.
template <template <typename> class Count>
class CountingHost : public IModuleHost {
public:
    ResultCode ATTR_CALL QueryInterface(const ObjectIdentifier*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return ATTR_E_NO_INTERFACE;
    }
    int64_t ATTR_CALL AddRef() override { return ++refs; }
    int64_t ATTR_CALL Release() override { return --refs; }
    ResultCode ATTR_CALL HostReserved3() override { return unexpectedCalls++, 0; }
    ResultCode ATTR_CALL HostReserved4() override { return unexpectedCalls++, 0; }
    ResultCode ATTR_CALL HostReserved5() override { return unexpectedCalls++, 0; }
    ResultCode ATTR_CALL HostReserved6() override { return unexpectedCalls++, 0; }
    ResultCode ATTR_CALL HostReserved7() override { return unexpectedCalls++, 0; }
    ResultCode ATTR_CALL HostReserved8() override { return unexpectedCalls++, 0; }

    Count<int64_t> refs{1};  // the application's own reference
    Count<int> unexpectedCalls{0};
};

class TestHost final : public CountingHost<PlainCount> {
public:
    ResultCode ATTR_CALL OnObjectFinalRelease(void* module) override {
        ++finalReleases;
        lastModule = module;
        objectsAtFinalRelease = GetObjectCount();
        return 0;
    }
    ResultCode ATTR_CALL OnObjectInit(void* module, void* context1, void* context2) override {
        ++inits;
        lastModule = module;
        lastContext1 = context1;
        lastContext2 = context2;
        return initResult;
    }

    int finalReleases = 0;
    int inits = 0;
    int32_t objectsAtFinalRelease = -1;
    ResultCode initResult = 0;
    void* lastModule = nullptr;
    void* lastContext1 = nullptr;
    void* lastContext2 = nullptr;
};

}  // namespace attrclient::testing
