// The commands and their help texts.
#include "commands.h"

#include <string_view>

namespace attrctl {

namespace {

constexpr const char* kValueSyntax =
    "Values are typed, TYPE:VALUE:\n"
    "  text:hello      (or string:)  UTF-8 text, stored as UTF-16\n"
    "  u64:42          (or qword:)   unsigned 64-bit number; 0x2a for hexadecimal\n"
    "  hex:00ff        (or binary:)  bytes, two hex digits each; hex: alone is empty\n";

}  // namespace

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"get", "FILE NAME...", "print values of FILE",
         "Prints each value as NAME=TYPE:VALUE, the syntax that set takes. A name\n"
         "that FILE holds no value of is reported on the standard error and makes\n"
         "the exit status 1; the values found are printed all the same.\n",
         {}, RunGet},
        {"set", "FILE NAME=TYPE:VALUE...", "write values to FILE",
         "Writes all values in one update; a value of the same name is replaced.\n"
         "Every argument is checked before FILE is opened.\n\n"
         "Value names have 1 to 12 UTF-16 units and do not begin with \"$\".\n",
         {}, RunSet},
        {"list", "FILE", "print every value of FILE under the client name",
         "Asks the driver for the names of all values that FILE holds under the\n"
         "client name, then reads them; the output is that of get.\n",
         {}, RunList},
        {"rm", "FILE NAME...", "remove values from FILE",
         "A name that FILE holds no value of is not an error.\n", {}, RunRemove},
        {"defs", "", "list the definitions of the client name",
         "One line per definition, in the order the driver keeps them: name, type,\n"
         "flags, owner and description. No access rule applies to the list.\n",
         {}, RunDefinitions},
        {"def show", "NAME [--checked]", "print one definition",
         "--checked  read it under the access rules: a definition with flag 0x08\n"
         "           is refused, and one with flag 0x02 unless its owner is the\n"
         "           client name exactly (case counts). A refusal is\n"
         "           0x80070005 ATTR_E_ACCESS_DENIED, exit status 1.\n",
         {"checked"}, RunDefinitionShow},
        {"def create", "NAME --type T --owner O [--flags F] [--desc D] [--provider P [--provider-flag 0|1]]",
         "store a new definition",
         "--type T           text, binary or u64 (also string, hex, bytes, qword,\n"
         "                   or 1, 2, 3)\n"
         "--owner O          its owner; --checked compares it with the client name\n"
         "--flags F          bits 0x01 to 0x10, decimal or 0x hex (default 0):\n"
         "                   0x01 is fixed once stored, 0x02 owner only and 0x08\n"
         "                   no access under --checked\n"
         "--desc D           description (default empty)\n"
         "--provider P       provider, no backslash (default empty)\n"
         "--provider-flag N  0 or 1 (default 0)\n\n"
         "Refuses a NAME that is defined already (use def set). Names have 1 to 12\n"
         "UTF-16 units and do not begin with \"$\".\n",
         {"type", "owner", "flags", "desc", "provider", "provider-flag"}, RunDefinitionCreate},
        {"def set", "NAME [--flags F] [--owner O] [--desc D] [--provider P] [--provider-flag 0|1]",
         "change a stored definition",
         "Changes the given properties and stores the definition again. The name\n"
         "and the type of a stored definition are fixed, and so is its flag 0x01:\n"
         "a change of it is refused with 0x80070005 ATTR_E_ACCESS_DENIED.\n"
         "--provider-flag alone keeps the provider text, --provider alone the flag.\n",
         {"flags", "owner", "desc", "provider", "provider-flag"}, RunDefinitionSet},
    };
    return commands;
}

std::string GeneralHelp() {
    std::string help =
        "attrctl: typed attribute values of files and their definitions, through\n"
        "the attribute driver.\n\n"
        "Usage: attrctl [--client NAME] [--json] COMMAND ...\n\n"
        "Commands:\n";
    for (const Command& command : Commands()) {
        std::string name = command.name;
        help += "  " + name + std::string(name.size() < 12 ? 12 - name.size() : 1, ' ') + command.summary + "\n";
    }
    help +=
        "\nOptions of every command:\n"
        "  --client NAME  the client name the values and definitions belong to\n"
        "                 (default: attrctl)\n"
        "  --json         machine-readable output on the standard output\n"
        "  --help, -h     this help, or a command's: attrctl get --help\n\n";
    help += kValueSyntax;
    help +=
        "\nExit status: 0 done, 1 failed (the call of the library and its result\n"
        "code are printed on the standard error), 2 wrong command line.\n";
    return help;
}

std::string CommandHelp(const Command& command) {
    // Appended piece by piece: "literal" + std::string trips a false
    // -Wrestrict of GCC 12.
    std::string help = "Usage: attrctl [--client NAME] [--json] ";
    help += command.name;
    if (*command.synopsis != '\0') {
        help += ' ';
        help += command.synopsis;
    }
    std::string summary = command.summary;
    if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z') summary[0] = static_cast<char>(summary[0] - 32);
    help += "\n\n";
    help += summary;
    help += ".\n";
    if (*command.details != '\0') {
        help += '\n';
        help += command.details;
    }
    if (std::string_view(command.name) == "set") {
        help += '\n';
        help += kValueSyntax;
    }
    return help;
}

}  // namespace attrctl
