/*
 * Turns a library definition object into a plain DefinitionFields, maps type codes to words and
 * back, and prints one definition or a table of them. ReadDefinition copies the properties out
 * through the getters, so the printers work on plain strings and numbers and make no library calls
 * on the definition. Both printers branch on the invocation's json setting: JSON gets the raw
 * texts, while the text form passes them through Escaped first. A list entry that could not be
 * read is still printed, with its failed call and code in place of the properties.
 */
#include "definition_fields.h"

#include "display_width.h"
#include "escaping.h"
#include "failures.h"
#include "json_writer.h"
#include "report.h"
#include "typed_value.h"

#include <attrclient/attrclient.hpp>

#include <algorithm>
#include <cstdio>

namespace attrctl {
namespace {

using attrclient::ref;

// The getter comes in as a member pointer so that the three plain text properties share one path;
// `call` must name that same getter, since it is what a failure reports. GetProvider has a second
// out parameter and does not fit this signature.
std::string ReadText(ResultCode (ATTR_CALL IAttrDefinition::*getter)(IAttrString**), IAttrDefinition* definition,
                     const char* call) {
    ref<IAttrString> text;
    Check((definition->*getter)(text.put()), call);
    return ToWtf8(text.get());
}

std::string FlagsHex(std::uint32_t flags) {
    // Sized for the longest result: "0x", eight digits for a full 32-bit value, and the
    // terminating null make 11. At least two digits are printed, so 5 gives "0x05" and 0x1F gives
    // "0x1F".
    char text[11];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(flags));
    return text;
}

// Writes members only; the caller opens and closes the object around them. The type appears both
// as a word and as a number, and the number goes through uint32 first so that a negative code
// stays within 32 bits: -1 comes out as 4294967295.
void JsonFields(JsonWriter& json, const DefinitionFields& fields) {
    json.Member("name", fields.name)
        .Member("type", DefinitionTypeName(fields.type))
        .Member("typeCode", static_cast<std::uint64_t>(static_cast<std::uint32_t>(fields.type)))
        .Member("flags", fields.flags)
        .Member("description", fields.description)
        .Member("owner", fields.owner)
        .Member("provider", fields.provider)
        .Member("providerFlag", fields.providerFlag);
}

// Width is in terminal columns, which is why printf's own padding, counting bytes, is not used.
// Two wide characters take 4 columns, so a width of 6 adds two spaces. Text at or over the width
// is returned as it is, because the unsigned subtraction would otherwise wrap.
std::string Padded(const std::string& text, std::size_t width) {
    const std::size_t have = DisplayWidth(text);
    return have >= width ? text : text + std::string(width - have, ' ');
}

}  // namespace

// The first getter that fails ends the read by exception, so a caller gets either a complete set
// of fields or none.
DefinitionFields ReadDefinition(IAttrDefinition* definition) {
    DefinitionFields fields;
    fields.name = ReadText(&IAttrDefinition::GetName, definition, "GetName");
    Check(definition->GetType(&fields.type), "GetType");
    Check(definition->GetFlags(&fields.flags), "GetFlags");
    fields.description = ReadText(&IAttrDefinition::GetDescription, definition, "GetDescription");
    fields.owner = ReadText(&IAttrDefinition::GetOwner, definition, "GetOwner");
    ref<IAttrString> provider;
    Check(definition->GetProvider(provider.put(), &fields.providerFlag), "GetProvider");
    fields.provider = ToWtf8(provider.get());
    return fields;
}

std::int32_t ParseDefinitionType(const std::string& text) {
    // The match is exact and case-sensitive: "Text" and "01" are refused. The codes must stay in
    // step with DefinitionTypeName.
    if (text == "text" || text == "string" || text == "1") return 1;
    if (text == "binary" || text == "hex" || text == "bytes" || text == "2") return 2;
    if (text == "u64" || text == "qword" || text == "3") return 3;
    throw UsageError{"--type: \"" + text + "\" is not text, binary or u64 (or 1, 2, 3)"};
}

std::string DefinitionTypeName(std::int32_t type) {
    switch (type) {
        case 1: return "text";
        case 2: return "binary";
        case 3: return "u64";
        default: return "type " + std::to_string(type);
    }
}

void PrintDefinition(const Invocation& invocation, const DefinitionFields& fields) {
    if (invocation.line.json) {
        JsonWriter json;
        json.BeginObject().Member("client", invocation.line.client).Key("definition").BeginObject();
        JsonFields(json, fields);
        json.EndObject().EndObject();
        std::fputs(json.Finish().c_str(), stdout);
        return;
    }
    std::printf("name:          %s\n", Escaped(fields.name, EscapeRole::Name).c_str());
    std::printf("type:          %s (%d)\n", DefinitionTypeName(fields.type).c_str(), static_cast<int>(fields.type));
    std::printf("flags:         %s\n", FlagsHex(fields.flags).c_str());
    std::printf("description:   %s\n", Escaped(fields.description).c_str());
    std::printf("owner:         %s\n", Escaped(fields.owner).c_str());
    std::printf("provider:      %s\n", Escaped(fields.provider).c_str());
    std::printf("provider flag: %u\n", static_cast<unsigned>(fields.providerFlag));
}

void PrintDefinitionList(const Invocation& invocation, const std::vector<ListedDefinition>& definitions) {
    if (invocation.line.json) {
        JsonWriter json;
        json.BeginObject().Member("client", invocation.line.client).Key("definitions").BeginArray();
        for (const ListedDefinition& listed : definitions) {
            json.BeginObject();
            if (listed.fields) {
                JsonFields(json, *listed.fields);
            } else {
                const attrclient::result_description d = attrclient::describe(listed.failure);
                // The outer "name" is the definition's; the one inside "error" is the name of the
                // result code.
                json.Member("name", listed.name).Key("error").BeginObject();
                json.Member("call", listed.failedCall).Member("code", HexCode(listed.failure));
                json.Member("name", d.name).Member("meaning", d.meaning).EndObject();
            }
            json.EndObject();
        }
        json.EndArray().EndObject();
        std::fputs(json.Finish().c_str(), stdout);
        return;
    }
    if (definitions.empty()) {
        std::printf("no definitions under client name \"%s\"\n", Escaped(invocation.line.client).c_str());
        return;
    }
    // Starting widths are the lengths of the headings NAME, TYPE and OWNER, so a column is never
    // narrower than its title. With names "a" and "colour" the first column becomes 6 wide. Unread
    // entries widen only the name column, as their row has no others.
    std::size_t nameWidth = 4, typeWidth = 4, ownerWidth = 5;
    for (const ListedDefinition& listed : definitions) {
        nameWidth = std::max(nameWidth, DisplayWidth(Escaped(listed.name, EscapeRole::Name)));
        if (!listed.fields) continue;
        typeWidth = std::max(typeWidth, DisplayWidth(DefinitionTypeName(listed.fields->type)));
        ownerWidth = std::max(ownerWidth, DisplayWidth(Escaped(listed.fields->owner)));
    }
    std::printf("%s  %s  FLAGS  %s  DESCRIPTION\n", Padded("NAME", nameWidth).c_str(),
                Padded("TYPE", typeWidth).c_str(), Padded("OWNER", ownerWidth).c_str());
    for (const ListedDefinition& listed : definitions) {
        const std::string name = Padded(Escaped(listed.name, EscapeRole::Name), nameWidth);
        if (!listed.fields) {
            std::printf("%s  (%s failed: %s)\n", name.c_str(), listed.failedCall.c_str(),
                        DescribeResult(listed.failure).c_str());
            continue;
        }
        const DefinitionFields& f = *listed.fields;
        // Three spaces follow the flags because "0x1F" is one column shorter than the heading
        // FLAGS. A value above 0xFF takes more digits and shifts the rest of its row.
        std::printf("%s  %s  %s   %s  %s\n", name.c_str(), Padded(DefinitionTypeName(f.type), typeWidth).c_str(),
                    FlagsHex(f.flags).c_str(), Padded(Escaped(f.owner), ownerWidth).c_str(),
                    Escaped(f.description).c_str());
    }
}

}  // namespace attrctl
