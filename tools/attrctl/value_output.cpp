#include "value_output.h"

#include "escaping.h"
#include "report.h"

#include <cstdio>

namespace attrctl {
namespace {

void JsonValues(JsonWriter& json, const Invocation& invocation, const FileValues& file, bool withMissing) {
    if (file.error) {
        JsonFileError(json, *file.error);
        return;
    }
    json.Key("values").BeginArray();
    for (const NamedValue& named : file.values)
        if (named.value) JsonValue(json, named, invocation.line.jsonStrings);
    json.EndArray();
    if (!withMissing) return;
    json.Key("missing").BeginArray();
    for (const NamedValue& named : file.values)
        if (!named.value) json.String(named.name);
    json.EndArray();
}

void JsonNames(JsonWriter& json, const char* key, const std::vector<std::string>& names) {
    json.Key(key).BeginArray();
    for (const std::string& name : names) json.String(name);
    json.EndArray();
}

void JsonUnreadable(JsonWriter& json, const FileValues& file) {
    if (file.unreadable.empty()) return;
    json.Key("unreadable").BeginArray();
    for (const Unreadable& value : file.unreadable)
        json.BeginObject().Member("name", value.name).Member("code", HexCode(value.code)).Member(
            "reason", DescribeResult(value.code)).EndObject();
    json.EndArray();
}

void JsonChange(JsonWriter& json, const FileChange& change, const char* verb, bool removal) {
    if (change.error) {
        JsonFileError(json, *change.error);
        return;
    }
    JsonNames(json, verb, change.changed);
    if (removal) JsonNames(json, "missing", change.missing);
}


}  // namespace

void WarnUnreadable(const std::string& command, const std::string& path, const Unreadable& value) {
    ReportFileProblem(command, path,
                      "value \"" + Escaped(value.name, EscapeRole::Name) + "\" cannot be read: " + DescribeResult(value.code));
}

// `named.value` must be set, since it is dereferenced unchecked; JsonValues filters out the empty
// ones first.
void JsonValue(JsonWriter& json, const NamedValue& named, bool numbersAsStrings) {
    const TypedValue& value = *named.value;
    json.BeginObject().Member("name", named.name).Member("type", TypeName(value.type));
    switch (value.type) {
        case ValueType::Text: json.Member("value", value.text); break;
        // As a double, 9007199254740993 (2^53 + 1) reads back as 9007199254740992. The flag alone
        // decides, so small numbers become strings too and a reader meets one JSON type
        // throughout.
        case ValueType::U64:
            // Above 2^53 a JSON number loses digits in many readers.
            if (numbersAsStrings)
                json.Member("value", std::to_string(value.number));
            else
                json.Member("value", value.number);
            break;
        case ValueType::Binary: json.Member("value", HexOf(value.bytes)); break;
        // Other types get "name" and "type" but no "value" member.
        default: break;
    }
    json.EndObject();
}

std::string ValueLine(const NamedValue& named) {
    return Escaped(named.name, EscapeRole::Name) + "=" + DisplayValue(*named.value);
}

void PrintValues(const Invocation& invocation, const std::vector<FileValues>& files, bool several,
                 const char* listedBy) {
    const bool withMissing = listedBy == nullptr;
    if (invocation.line.json) {
        JsonWriter json;
        if (!several) {
            json.BeginObject().Member("file", files[0].path).Member("client", invocation.line.client);
            if (listedBy != nullptr) json.Member("listedBy", listedBy);
            JsonValues(json, invocation, files[0], withMissing);
            JsonUnreadable(json, files[0]);
            json.EndObject();
        } else {
            json.BeginObject().Member("client", invocation.line.client);
            if (listedBy != nullptr) json.Member("listedBy", listedBy);
            json.Key("files").BeginArray();
            for (const FileValues& file : files) {
                json.BeginObject().Member("file", file.path);
                JsonValues(json, invocation, file, withMissing);
                JsonUnreadable(json, file);
                json.EndObject();
            }
            json.EndArray().EndObject();
        }
        std::fputs(json.Finish().c_str(), stdout);
        return;
    }
    for (const FileValues& file : files) {
        // A file that was not read was named on the standard error already.
        if (file.error) continue;
        if (several) std::printf("# file: %s\n", EscapedPath(file.path).c_str());
        for (const NamedValue& named : file.values)
            if (named.value) std::printf("%s\n", ValueLine(named).c_str());
        if (several) std::printf("\n");
    }
}

void PrintChanged(const Invocation& invocation, const std::vector<FileChange>& changes, bool several,
                  const char* verb) {
    const bool removal = std::string(verb) == "removed";
    if (invocation.line.json) {
        JsonWriter json;
        if (!several) {
            json.BeginObject().Member("file", changes[0].path).Member("client", invocation.line.client);
            JsonChange(json, changes[0], verb, removal);
            json.EndObject();
        } else {
            json.BeginObject().Member("client", invocation.line.client).Key("files").BeginArray();
            for (const FileChange& change : changes) {
                json.BeginObject().Member("file", change.path);
                JsonChange(json, change, verb, removal);
                json.EndObject();
            }
            json.EndArray().EndObject();
        }
        std::fputs(json.Finish().c_str(), stdout);
        return;
    }
    for (const FileChange& change : changes) {
        if (change.error) continue;
        const std::size_t count = change.changed.size();
        std::printf("%s: %zu value%s %s\n", EscapedPath(change.path).c_str(), count, count == 1 ? "" : "s", verb);
    }
}

}  // namespace attrctl
