// The words of attrctl's command line, sorted into options and operands.
// Options may stand anywhere, as --name VALUE or --name=VALUE (short ones as
// -n VALUE); "--" ends them.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace attrctl {

struct CommandLine {
    std::string client = "attrctl";       // --client NAME
    bool clientGiven = false;             // --client was given (dump: one client name only)
    bool json = false;                    // --json
    bool jsonStrings = false;             // --json=strings: numbers as strings
    bool help = false;                    // --help, -h
    bool version = false;                 // --version
    std::optional<std::string> device;    // --device DEVICE
    std::vector<std::string> words;       // command words and operands, in order
    std::map<std::string, std::string> values;  // the other options with a value, by name
    std::map<std::string, std::vector<std::string>> lists;  // options that may be repeated, by name
    std::set<std::string> switches;       // the other options without one
    std::vector<std::string> given;       // every command option given, for the check of each command

    bool Has(const std::string& option) const {
        return values.count(option) != 0 || switches.count(option) != 0 || lists.count(option) != 0;
    }
    const std::string* Value(const std::string& option) const {
        auto it = values.find(option);
        return it == values.end() ? nullptr : &it->second;
    }
    const std::vector<std::string>& List(const std::string& option) const {
        static const std::vector<std::string> none;
        auto it = lists.find(option);
        return it == lists.end() ? none : it->second;
    }
};

// An option of the command line, for the parser and the help.
struct OptionInfo {
    const char* name;   // long name, without "--"
    char shortName;     // 0 for none
    bool takesValue;
    bool repeatable;
};
const std::vector<OptionInfo>& Options();

// Throws UsageError for an unknown option, a missing option value or an
// option given twice.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Whether the arguments ask for JSON, looked for before the whole line is
// parsed, so that a wrong command line is reported as JSON too.
bool AsksForJson(const std::vector<std::string>& arguments);

}  // namespace attrctl
