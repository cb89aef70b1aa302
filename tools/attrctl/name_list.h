// Value names (WTF-8) as the library takes them: UTF-16 texts and an array of
// pointers to them, alive as long as the list.
#pragma once

#include "escaping.h"

#include <attrclient/attrclient.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace attrctl {

class NameList {
public:
    explicit NameList(const std::vector<std::string>& names) {
        texts_.reserve(names.size());
        for (const std::string& name : names) texts_.push_back(FromWtf8(name));
        for (const attrclient::text& text : texts_) pointers_.push_back(text.c_str());
    }
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    std::uint32_t count() const { return static_cast<std::uint32_t>(pointers_.size()); }
    const attr_char16* const* data() const { return pointers_.data(); }

private:
    std::vector<attrclient::text> texts_;
    std::vector<const attr_char16*> pointers_;
};

}  // namespace attrctl
