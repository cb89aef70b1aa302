// Typed values in and out of a value set. The value set has one reader per
// type and answers a reader of the wrong type with ATTR_E_TYPE_MISMATCH, so a
// value of unknown type is found by asking each reader in turn.
#pragma once

#include "typed_value.h"

#include <attrclient/attrclient.h>

#include <optional>
#include <string>

namespace attrctl {

// The value of that name; nullopt when the value set holds none. Throws
// CallFailed for any other failure of a reader.
std::optional<TypedValue> ReadValue(IAttrValueSet* values, const std::string& name);

// Throws CallFailed when the value set refuses it.
void WriteValue(IAttrValueSet* values, const Assignment& assignment);

}  // namespace attrctl
