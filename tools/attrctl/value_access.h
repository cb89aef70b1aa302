// Typed values in and out of a value set. The value set has one reader per
// type and answers a reader of the wrong type with ATTR_E_TYPE_MISMATCH, so a
// value of unknown type is found by asking each reader in turn.
#pragma once

#include "typed_value.h"
#include "value_output.h"

#include <attrclient/attrclient.hpp>

#include <optional>
#include <string>
#include <vector>

namespace attrctl {

// The value of that name; nullopt when the value set holds none. Throws
// CallFailed for any other failure of a reader.
std::optional<TypedValue> ReadValue(IAttrValueSet* values, const std::string& name);
// The same for a name already in UTF-16, for a loop over many files.
std::optional<TypedValue> ReadValue(IAttrValueSet* values, const attr_char16* name16);

// Throws CallFailed when the value set refuses it.
void WriteValue(IAttrValueSet* values, const Assignment& assignment);

// An empty value set of the file, ready to be filled and sent: a query of no
// names asks the driver nothing but gives the entries that name the file.
attrclient::ref<IAttrValueSet> EmptyValueSet(IAttrFile* file);

// Whether a query's negative result is the driver's word that some values
// are on the file but not this store's to read (another store's, or copied
// from another file); the values that could be read are in its value set.
bool SomeUnreadable(ResultCode result);

struct QueryReply {
    std::vector<NamedValue> values;  // in the order asked; nullopt where the reply holds none
    ResultCode status = ATTR_S_OK;   // the query's result: SomeUnreadable() or a success
};

// One query of the names. Throws CallFailed for a failure other than
// SomeUnreadable(), which comes back with the values read.
QueryReply QueryValues(IAttrFile* file, const std::vector<std::string>& names);

// Sends the value set with the update flags; a success other than 0 is noted
// on the standard error under the command's name.
void SendUpdate(const std::string& command, IAttrFile* file, IAttrValueSet* values, std::uint32_t flags);

}  // namespace attrctl
