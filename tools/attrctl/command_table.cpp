// The commands and their help texts.
#include "commands.h"

#include <string_view>

#if !defined(ATTRCTL_VERSION)
// Used when the build passes no version; VersionText then prints "attrctl unknown". A build that
// does define the macro must give it a quoted string, since it is appended to a std::string.
#define ATTRCTL_VERSION "unknown"
#endif

namespace attrctl {

namespace {

// Shared by GeneralHelp and the help of set, so the syntax is described once. Like the other help
// blocks it ends in a newline and begins without one; the caller adds the single newline that
// makes the blank line before it. Lines are broken by hand, so a changed text has to be wrapped
// again here.
constexpr const char* kValueSyntax =
    "Values, NAME=VALUE (text) or NAME=TYPE:VALUE:\n"
    "  text:hello      (or string:)  text, stored as UTF-16; NAME=hello is text too\n"
    "  u64:42          (or qword:)   unsigned 64-bit number; 0x2a for hexadecimal\n"
    "  hex:00ff        (or binary:)  bytes, two hex digits each; hex: alone is empty\n"
    "  TYPE:@PATH                    the value from a file (text as UTF-8, bytes as\n"
    "                                they are); TYPE:@- from the standard input\n";

constexpr const char* kEscapes =
    "Escapes, in names and texts, in every output and accepted back:\n"
    "  \\\\  backslash   \\t \\n \\r  tab, line feed, carriage return\n"
    "  \\xNN  U+0000 to U+007F (control characters; \\x3d is \"=\" in a name,\n"
    "        \\x23 a leading \"#\", \\x40 a leading \"@\" in a text)\n"
    "  \\uNNNN  one UTF-16 unit (C1 controls, surrogates without a pair)\n";

// CommandHelp adds this for get and rm, where -n changes how operands are read: "get -n Color
// a.txt b.txt" reads one value from two files, "get a.txt Color Size" two values from one.
constexpr const char* kFileOperands =
    "With -n NAME (repeatable) every operand is a FILE; without it the first\n"
    "operand is the FILE and the rest are names. Several files print each\n"
    "file's result after a \"# file: PATH\" line.\n";

}  // namespace

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"get", "[-R] [--raw] FILE NAME... | -n NAME... FILE...", "print values of files",
         "Prints each value as NAME=TYPE:VALUE, escaped, the syntax that set takes.\n"
         "A name that a file holds no value of is reported on the standard error\n"
         "and makes the exit status 1; the values found are printed all the same.\n\n"
         "--raw        write the bare value of one NAME of one FILE to the standard\n"
         "             output: text as UTF-8, a number in decimal, bytes as they are\n"
         "-n, --name NAME  a value name; then every operand is a FILE\n"
         "-R, --recursive  folders with everything beneath them\n",
         {"name", "raw", "recursive"}, RunGet},
        {"set", "FILE NAME=VALUE... | -v NAME=VALUE... FILE...", "write values to files",
         "Writes all values to each file in one update; a value of the same name is\n"
         "replaced. Every argument is checked before a file is opened; a name given\n"
         "twice is refused.\n\n"
         "-v, --value NAME=VALUE  a value; then every operand is a FILE\n\n"
         "Value names have 1 to 12 UTF-16 units and do not begin with \"$\".\n",
         {"value"}, RunSet},
        {"list", "[-R] FILE...", "print every value of files under the client name",
         "Asks the driver for the names of all values that each FILE holds under\n"
         "the client name, then reads them; the output is that of get.\n\n"
         "-R, --recursive  folders with everything beneath them\n",
         {"recursive"}, RunList},
        {"rm", "FILE NAME... | -n NAME... FILE...", "remove values from files",
         "Removes the values of the names. A name that a file holds no value of\n"
         "is reported (\"no value NAME\") and makes the exit status 1; the other\n"
         "values are removed all the same.\n\n"
         "-n, --name NAME  a value name; then every operand is a FILE\n",
         {"name"}, RunRemove},
        {"dump", "[-R] FILE...", "print every value of files in the form restore takes",
         "For each FILE a \"# file: PATH\" line, then for each client name a\n"
         "\"# client: NAME\" line and its values, one a line as get prints them.\n"
         "Without --client: every client name that the file shows (on Linux the\n"
         "names of its user.attrclient. attributes) and the default one.\n"
         "A file that cannot be read, or a value that cannot (a copy's value that\n"
         "is still another file's), is named; the rest is dumped, and the dump\n"
         "ends saying it is not whole (exit status 1).\n\n"
         "-R, --recursive  folders with everything beneath them\n",
         {"recursive"}, RunDump},
        {"restore", "[DUMPFILE|-]", "write the values of a dump back",
         "Reads a dump (the standard input when DUMPFILE is - or not given) and\n"
         "writes each file's values under each client name in one update. Edit\n"
         "the \"# file:\" lines to restore onto other files. A \"# client:\" line\n"
         "is in force until the next \"# file:\" line; before one, the client name\n"
         "is that of --client. The whole dump is checked, every value's limits\n"
         "included, before a file is opened; then each file's line is printed as\n"
         "it is written, and a file that cannot be written is named and skipped.\n",
         {}, RunRestore},
        {"cp", "SRC DST", "copy the values of one file to another",
         "Reads every value of SRC (without --client: under every client name it\n"
         "shows, as dump does) and writes them to DST as values, one update per\n"
         "client name; values of the same names are replaced, others are kept.\n"
         "Nothing is written when SRC cannot be read. A value SRC holds but cannot\n"
         "read (a copy's value that is still another file's) is named, and makes\n"
         "the exit status 1.\n\n"
         "To copy a file with its values: cp SRC DST, then attrctl cp SRC DST; or\n"
         "attrctl dump SRC, edit the \"# file:\" line, and attrctl restore.\n",
         {}, RunCopy},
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
#if !defined(_WIN32)
        {"find", "[-0] [-j N] [--print NAME,...] PATH... --where EXPR",
         "print the files whose values satisfy a condition",
         "Walks each PATH, and beneath a folder every file and folder (symbolic\n"
         "links are not followed), and prints the path of each whose values under\n"
         "the client name satisfy EXPR, escaped as paths are everywhere. Each file\n"
         "is read with one query of the names that EXPR and --print need.\n\n"
         "EXPR:\n"
         "  NAME              the file holds a value of that name, of any type\n"
         "  NAME = LITERAL    also != < <= > >=: the value is of the literal's type\n"
         "                    and compares so (u64 by number, text by characters,\n"
         "                    binary by bytes); absent or of another type: false\n"
         "  NAME ~ \"GLOB\"     a text matching the pattern: * ? [abc] [a-z] [!abc]\n"
         "  not X, X and Y, X or Y, ( X )   not before and, and before or\n"
         "LITERAL: 40 or 0x28 (u64), \"text\" (escapes as below, \\x22 for a quote),\n"
         "or TYPE:VALUE as set takes it (hex:00ff, u64:40, text:word). The words\n"
         "and, or, not name no value: write \\x61nd for a value named \"and\".\n\n"
         "--where EXPR       the condition (required)\n"
         "-0, --null         a NUL after each path, unescaped (for xargs -0)\n"
         "--print NAME,...   the values of the names after the path, tab-separated\n"
         "                   (a comma in a name is \\x2c)\n"
         "-j, --jobs N       N worker processes, each with a client of its own\n"
         "                   (default: the cores); the output is in the same order\n"
         "                   for every N\n"
         "--json             {\"client\", \"files\": [{\"file\", \"values\"}...]}, the\n"
         "                   values EXPR read (or those of --print); a file that\n"
         "                   could not be read is an element {\"file\", \"error\"}\n\n"
         "Order: depth first, a folder before its content, a folder's entries in\n"
         "the order the system lists them. A file or folder that cannot be opened\n"
         "or read is reported with its path and passed over. Exit status: 0 when\n"
         "every file was read, whether or not any matched; 1 when some could not\n"
         "be; 2 for a wrong command line or EXPR, shown with where it failed.\n",
         {"where", "print", "null", "jobs"}, RunFind},
#endif
    };
    return commands;
}

std::string GeneralHelp() {
    std::string help =
        "attrctl: typed attribute values of files and their definitions, through\n"
        "the attribute driver.\n\n"
        "Usage: attrctl [--client NAME] [--json[=strings]] [--device DEVICE] COMMAND ...\n\n"
        "Commands:\n";
    for (const Command& command : Commands()) {
        std::string name = command.name;
        help += "  " + name + std::string(name.size() < 12 ? 12 - name.size() : 1, ' ') + command.summary + "\n";
    }
    help +=
        "\nOptions of every command:\n"
        "  --client NAME    the client name the values and definitions belong to\n"
        "                   (default: attrctl)\n"
        "  --json           machine-readable output on the standard output, also\n"
        "                   of every failure\n"
        "  --json=strings   the same, with u64 values as strings (above 2^53 many\n"
        "                   JSON readers lose digits of numbers)\n"
        "  --device DEVICE  the driver: builtin, unix:PATH or none (POSIX; sets\n"
        "                   ATTRCLIENT_DEVICE)\n"
        "  --help, -h       this help, or a command's: attrctl get --help\n"
        "  --version        the version of attrctl\n\n";
    help += kValueSyntax;
    help += '\n';
    help += kEscapes;
    help +=
        "\nEnvironment:\n"
        "  ATTRCLIENT_DEVICE  the driver: unset or builtin (the reference driver in\n"
        "                     the process), unix:PATH (a driver process), none\n"
        "  ATTRCLIENT_STORE   the builtin driver's database folder (else\n"
        "                     $XDG_DATA_HOME/attrclient, else ~/.local/share/attrclient)\n"
        "  ATTRCLIENT_TRACE   trace settings of the library, e.g.\n"
        "                     level=5,flags=0x4,file=PATH\n"
        "\nA command over several files goes on past a file that fails, names it\n"
        "with the reason on the standard error, and exits 1 at the end.\n"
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
    const std::string_view name = command.name;
    if (name == "get" || name == "rm") {
        help += '\n';
        help += kFileOperands;
    }
    if (name == "set") {
        help += '\n';
        help += kValueSyntax;
    }
    if (name == "get" || name == "set" || name == "rm" || name == "restore" || name == "find") {
        help += '\n';
        help += kEscapes;
    }
    return help;
}

// The std::string has to come first, because two string literals cannot be joined with +.
std::string VersionText() { return std::string("attrctl ") + ATTRCTL_VERSION + "\n"; }

}  // namespace attrctl
