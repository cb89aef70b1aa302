// A value set of another library: it answers the private identifier, as this
// library's catalogs and definitions do, with a pointer to some other object
// of its own (or to nothing), and holds no values.
#pragma once

#include <attrclient/attrclient.h>

#include <cstdint>
#include <cstring>

namespace attrclient::testing {

class ForeignValueSet final : public IAttrValueSet {
public:
    explicit ForeignValueSet(IComponent* answer) : answer_(answer) {}
    ResultCode ATTR_CALL QueryInterface(const ObjectIdentifier* id, void** out) override {
        ++queries;
        if (answer_ != nullptr && std::memcmp(id, &IdAttrImpl, sizeof *id) == 0) {
            answer_->AddRef();
            *out = answer_;
            return ATTR_S_COMPONENT_OK;
        }
        *out = nullptr;
        return ATTR_E_NO_INTERFACE;
    }
    int64_t ATTR_CALL AddRef() override { return ++refs; }
    int64_t ATTR_CALL Release() override { return --refs; }
    bool ATTR_CALL Exists(const attr_char16*) override { return false; }
    ResultCode ATTR_CALL GetBinary(const attr_char16*, void*, uint32_t*) override { return ATTR_E_FAIL; }
    ResultCode ATTR_CALL GetString(const attr_char16*, IAttrString**) override { return ATTR_E_FAIL; }
    ResultCode ATTR_CALL GetQword(const attr_char16*, uint64_t*) override { return ATTR_E_FAIL; }
    ResultCode ATTR_CALL SetBinary(const attr_char16*, const void*, uint32_t) override { return ATTR_E_FAIL; }
    ResultCode ATTR_CALL SetString(const attr_char16*, const attr_char16*) override { return ATTR_E_FAIL; }
    ResultCode ATTR_CALL SetQword(const attr_char16*, uint64_t) override { return ATTR_E_FAIL; }
    IModuleHost* ATTR_CALL GetHost() override { return nullptr; }
    void ATTR_CALL SetHost(IModuleHost*) override {}
    ResultCode ATTR_CALL Init(IModuleHost*, void*, void*) override { return ATTR_E_FAIL; }

    int64_t refs = 1;  // the caller's own
    int queries = 0;

private:
    IComponent* answer_;
};

}  // namespace attrclient::testing
