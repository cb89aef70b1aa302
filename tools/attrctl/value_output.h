// The values a command read, printed for people (NAME=TYPE:VALUE, one a
// line, escaped, in the syntax that `set` takes) or as JSON. With several
// files each file's lines follow a "# file: PATH" line, as in a dump.
#pragma once

#include "commands.h"
#include "failures.h"
#include "json_writer.h"
#include "typed_value.h"

#include <optional>
#include <string>
#include <vector>

namespace attrctl {

struct NamedValue {
    std::string name;                 // WTF-8
    std::optional<TypedValue> value;  // nullopt: the file holds no value of that name
};

// A value the file holds that cannot be read through this store, and why
// (the query's result: another store's value, or another file's).
struct Unreadable {
    std::string name;
    ResultCode code;
};

struct FileValues {
    std::string path;
    std::vector<NamedValue> values;
    std::vector<Unreadable> unreadable;
    std::optional<FileError> error;  // the file was not read: its values are not known
};

// What a command changed on one file.
struct FileChange {
    std::string path;
    std::vector<std::string> changed;  // names written or removed
    std::vector<std::string> missing;  // rm: names the file held no value of
    std::optional<FileError> error;    // nothing was changed
};

// "attrctl CMD: PATH: value "NAME" cannot be read: ..." on the standard error.
void WarnUnreadable(const std::string& command, const std::string& path, const Unreadable& value);

// `listedBy` (list only): where the names came from, "driver" or "definitions".
// `several`: more than one file named (or -R), so each is headed by its path.
void PrintValues(const Invocation& invocation, const std::vector<FileValues>& files, bool several,
                 const char* listedBy);

// The names a command changed ("written", "removed").
void PrintChanged(const Invocation& invocation, const std::vector<FileChange>& changes, bool several,
                  const char* verb);

// One value as a JSON object {"name", "type", "value"}; numbers as strings with --json=strings.
void JsonValue(JsonWriter& json, const NamedValue& named, bool numbersAsStrings);

// "NAME=TYPE:VALUE", escaped.
std::string ValueLine(const NamedValue& named);

}  // namespace attrctl
