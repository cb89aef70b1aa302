#include "value_output.h"

#include "json_writer.h"

#include <cstdio>

namespace attrctl {
namespace {

void JsonValue(JsonWriter& json, const NamedValue& named) {
    const TypedValue& value = *named.value;
    json.BeginObject().Member("name", named.name).Member("type", TypeName(value.type));
    switch (value.type) {
        case ValueType::Text: json.Member("value", value.text); break;
        case ValueType::U64: json.Member("value", value.number); break;
        case ValueType::Binary: json.Member("value", HexOf(value.bytes)); break;
        default: break;
    }
    json.EndObject();
}

}  // namespace

void PrintValues(const Invocation& invocation, const std::string& path, const std::vector<NamedValue>& values,
                 const char* listedBy) {
    if (invocation.line.json) {
        JsonWriter json;
        json.BeginObject().Member("file", path).Member("client", invocation.line.client);
        if (listedBy != nullptr) json.Member("listedBy", listedBy);
        json.Key("values").BeginArray();
        for (const NamedValue& named : values)
            if (named.value) JsonValue(json, named);
        json.EndArray();
        if (listedBy == nullptr) {
            json.Key("missing").BeginArray();
            for (const NamedValue& named : values)
                if (!named.value) json.String(named.name);
            json.EndArray();
        }
        json.EndObject();
        std::fputs(json.Finish().c_str(), stdout);
        return;
    }
    for (const NamedValue& named : values)
        if (named.value) std::printf("%s=%s\n", named.name.c_str(), DisplayValue(*named.value).c_str());
}

void PrintChanged(const Invocation& invocation, const std::string& path, const char* verb,
                  const std::vector<std::string>& names) {
    if (invocation.line.json) {
        JsonWriter json;
        json.BeginObject().Member("file", path).Member("client", invocation.line.client).Key(verb).BeginArray();
        for (const std::string& name : names) json.String(name);
        json.EndArray().EndObject();
        std::fputs(json.Finish().c_str(), stdout);
        return;
    }
    std::printf("%s: %zu value%s %s\n", path.c_str(), names.size(), names.size() == 1 ? "" : "s", verb);
}

}  // namespace attrctl
