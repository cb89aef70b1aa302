// The properties of an attribute definition, read out of the library's
// definition object, and printed for people or as JSON.
#pragma once

#include "commands.h"

#include <attrclient/attrclient.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace attrctl {

struct DefinitionFields {
    std::string name;
    std::int32_t type = 0;
    std::uint32_t flags = 0;
    std::string description;
    std::string owner;
    std::string provider;
    std::uint32_t providerFlag = 0;
};

// Throws CallFailed when a property cannot be read (a damaged stored form
// fails every getter but GetName).
DefinitionFields ReadDefinition(IAttrDefinition* definition);

// The definition type of --type: text|string|1, binary|hex|bytes|2,
// u64|qword|3. Throws UsageError for anything else.
std::int32_t ParseDefinitionType(const std::string& text);
// "text", "binary", "u64", or "type N" for a type outside 1 to 3.
std::string DefinitionTypeName(std::int32_t type);

// `def show`, `def create` and `def set` print one definition this way.
void PrintDefinition(const Invocation& invocation, const DefinitionFields& fields);

// An entry of `defs`: the definition, or the failure that kept it unread.
struct ListedDefinition {
    std::string name;
    std::optional<DefinitionFields> fields;
    ResultCode failure = 0;
    std::string failedCall;
};
void PrintDefinitionList(const Invocation& invocation, const std::vector<ListedDefinition>& definitions);

}  // namespace attrctl
