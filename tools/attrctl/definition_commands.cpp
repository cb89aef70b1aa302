// defs, def show, def create, def set: the definitions of the client name.
#include "commands.h"
#include "definition_fields.h"
#include "escaping.h"
#include "failures.h"
#include "session.h"
#include "typed_value.h"

#include <cstdio>
#include <optional>

namespace attrctl {
namespace {

using attrclient::ref;

// OpenDefinition or OpenDefinitionWithAccessCheck; the not-found code says
// "no value of that name", so the failure names the definition.
ref<IAttrDefinition> OpenStored(const Invocation& invocation, IAttrCatalog* catalog, const std::string& name,
                                bool checked) {
    const attrclient::text name16 = FromWtf8(name);
    ref<IAttrDefinition> definition;
    const char* call = checked ? "OpenDefinitionWithAccessCheck" : "OpenDefinition";
    const ResultCode r = checked ? catalog->OpenDefinitionWithAccessCheck(name16.c_str(), definition.put())
                                 : catalog->OpenDefinition(name16.c_str(), definition.put());
    if (r == ATTR_E_NOT_FOUND)
        throw CallFailed{call, r, "no definition \"" + Escaped(name, EscapeRole::Name) + "\" under client name \"" + Escaped(invocation.line.client) + "\""};
    if (r == ATTR_E_ACCESS_DENIED && checked)
        throw CallFailed{call, r, "the access rules of \"" + Escaped(name, EscapeRole::Name) + "\" refuse client name \"" + Escaped(invocation.line.client) + "\""};
    Check(r, call);
    return definition;
}

// The definition's name, unescaped.
std::string OneName(const Invocation& invocation) {
    if (invocation.operands.size() != 1) throw UsageError{"needs one definition NAME"};
    std::string name = Unescaped(invocation.operands[0], "name \"" + Escaped(invocation.operands[0]) + "\"");
    // Definition names follow the rule of value names.
    CheckName(name);
    return name;
}

// A text option, unescaped; nullopt when it was not given.
std::optional<std::string> TextOption(const CommandLine& line, const char* option) {
    const std::string* value = line.Value(option);
    if (value == nullptr) return std::nullopt;
    return Unescaped(*value, std::string("--") + option);
}

std::uint32_t NumberOption(const CommandLine& line, const char* option, std::uint32_t maximum, const char* rule) {
    const std::uint64_t value = ParseNumber(*line.Value(option), std::string("--") + option, UINT32_MAX);
    if (value > maximum) throw UsageError{std::string(rule) + "; " + *line.Value(option) + " is not"};
    return static_cast<std::uint32_t>(value);
}

// The changes that `def create` and `def set` make, taken from the options
// before anything is opened, so that a wrong option changes nothing.
struct DefinitionChanges {
    std::optional<std::uint32_t> flags;
    std::optional<std::string> owner;
    std::optional<std::string> description;
    std::optional<std::string> provider;
    std::optional<std::uint32_t> providerFlag;

    explicit DefinitionChanges(const CommandLine& line)
        : owner(TextOption(line, "owner")), description(TextOption(line, "desc")), provider(TextOption(line, "provider")) {
        // The library's rules, named here rather than left to its bare 0x80070057.
        if (line.Has("flags")) flags = NumberOption(line, "flags", 0x1F, "--flags takes bits 0x01 to 0x10 (at most 0x1F)");
        if (line.Has("provider-flag")) providerFlag = NumberOption(line, "provider-flag", 1, "--provider-flag is 0 or 1");
    }
    bool any() const { return flags || owner || description || provider || providerFlag; }

    // The setters in the order of the definition's properties; the library
    // applies its rules (flag 0x01 fixed once stored, no backslash in a
    // provider, ...) and its code is the failure.
    void ApplyTo(IAttrDefinition* definition) const {
        if (flags) Check(definition->SetFlags(*flags), "SetFlags");
        if (description)
            Check(definition->SetDescription(FromWtf8(*description).c_str()), "SetDescription");
        if (owner) Check(definition->SetOwner(FromWtf8(*owner).c_str()), "SetOwner");
        if (provider || providerFlag) {
            // A new provider flag alone keeps the provider text, and the other way round.
            ref<IAttrString> current;
            std::uint32_t currentFlag = 0;
            Check(definition->GetProvider(current.put(), &currentFlag), "GetProvider");
            attrclient::text text;
            if (provider)
                text = FromWtf8(*provider);
            else if (current && current->GetBuffer() != nullptr && current->GetLength() > 0)
                text.assign(current->GetBuffer(), static_cast<std::size_t>(current->GetLength()));
            Check(definition->SetProvider(text.c_str(), providerFlag.value_or(currentFlag)), "SetProvider");
        }
    }
};

void Confirm(const Invocation& invocation, const DefinitionFields& fields, const char* verb) {
    if (invocation.line.json) {
        PrintDefinition(invocation, fields);
        return;
    }
    std::printf("definition \"%s\" %s under client name \"%s\"\n", Escaped(fields.name, EscapeRole::Name).c_str(), verb,
                Escaped(invocation.line.client).c_str());
}

}  // namespace

int RunDefinitions(Invocation& invocation) {
    if (!invocation.operands.empty()) throw UsageError{"takes no operands"};
    Session session(invocation.line.client);
    ref<IAttrCatalog> catalog = session.OpenCatalog();

    std::vector<ListedDefinition> listed;
    int status = kExitOk;
    ref<IAttrDefinition> previous;
    for (;;) {
        ref<IAttrDefinition> next;
        const ResultCode r = catalog->NextDefinition(previous.get(), next.put());
        if (r == ATTR_E_NO_MORE_ITEMS) break;
        Check(r, "NextDefinition");
        ListedDefinition entry;
        // The name comes from the list itself; the other properties need the
        // stored form, which can be damaged without spoiling the rest of the list.
        ref<IAttrString> name;
        Check(next->GetName(name.put()), "GetName");
        entry.name = ToWtf8(name.get());
        try {
            entry.fields = ReadDefinition(next.get());
        } catch (const CallFailed& failure) {
            entry.failure = failure.code;
            entry.failedCall = failure.call;
            status = kExitFailed;
        }
        listed.push_back(std::move(entry));
        previous = std::move(next);
    }
    PrintDefinitionList(invocation, listed);
    return status;
}

int RunDefinitionShow(Invocation& invocation) {
    const std::string name = OneName(invocation);
    Session session(invocation.line.client);
    ref<IAttrCatalog> catalog = session.OpenCatalog();
    ref<IAttrDefinition> definition = OpenStored(invocation, catalog.get(), name, invocation.line.Has("checked"));
    PrintDefinition(invocation, ReadDefinition(definition.get()));
    return kExitOk;
}

int RunDefinitionCreate(Invocation& invocation) {
    const std::string name = OneName(invocation);
    const CommandLine& line = invocation.line;
    if (!line.Has("type")) throw UsageError{"needs --type T"};
    if (!line.Has("owner")) throw UsageError{"needs --owner O"};
    if (line.Has("provider-flag") && !line.Has("provider")) throw UsageError{"--provider-flag goes with --provider P"};
    const std::int32_t type = ParseDefinitionType(*line.Value("type"));
    const DefinitionChanges changes(line);

    Session session(line.client);
    ref<IAttrCatalog> catalog = session.OpenCatalog();
    const attrclient::text name16 = FromWtf8(name);

    // The driver stores a new definition and a changed one by the same
    // request; creating one over an existing one would silently replace it.
    ref<IAttrDefinition> existing;
    const ResultCode found = catalog->OpenDefinition(name16.c_str(), existing.put());
    if (found >= 0)
        throw ToolFailure{"definition \"" + Escaped(name, EscapeRole::Name) + "\" exists under client name \"" + Escaped(line.client) +
                          "\"; change it with 'attrctl def set'"};
    if (found != ATTR_E_NOT_FOUND) Check(found, "OpenDefinition");

    ref<IAttrDefinition> definition;
    Check(catalog->CreateDefinition(definition.put()), "CreateDefinition");
    Check(definition->SetName(name16.c_str()), "SetName");
    Check(definition->SetType(type), "SetType");
    changes.ApplyTo(definition.get());
    Check(definition->Commit(), "Commit");
    Confirm(invocation, ReadDefinition(definition.get()), "created");
    return kExitOk;
}

int RunDefinitionSet(Invocation& invocation) {
    const std::string name = OneName(invocation);
    const DefinitionChanges changes(invocation.line);
    if (!changes.any()) throw UsageError{"needs at least one of --flags, --owner, --desc, --provider, --provider-flag"};

    Session session(invocation.line.client);
    ref<IAttrCatalog> catalog = session.OpenCatalog();
    ref<IAttrDefinition> definition = OpenStored(invocation, catalog.get(), name, false);
    changes.ApplyTo(definition.get());
    Check(definition->Commit(), "Commit");
    Confirm(invocation, ReadDefinition(definition.get()), "changed");
    return kExitOk;
}

}  // namespace attrctl
