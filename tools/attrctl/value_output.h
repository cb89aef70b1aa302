// The values a command read, printed for people (NAME=TYPE:VALUE, one a
// line, in the syntax that `set` takes) or as JSON.
#pragma once

#include "commands.h"
#include "typed_value.h"

#include <optional>
#include <string>
#include <vector>

namespace attrctl {

struct NamedValue {
    std::string name;
    std::optional<TypedValue> value;  // nullopt: the file holds no value of that name
};

// `listedBy` (list only): where the names came from, "driver" or "definitions".
void PrintValues(const Invocation& invocation, const std::string& path, const std::vector<NamedValue>& values,
                 const char* listedBy);

// The names a command changed ("written", "removed").
void PrintChanged(const Invocation& invocation, const std::string& path, const char* verb,
                  const std::vector<std::string>& names);

}  // namespace attrctl
