// The words of attrctl's command line, sorted into options and operands.
// Options may stand anywhere, as --name VALUE or --name=VALUE; "--" ends them.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace attrctl {

struct CommandLine {
    std::string client = "attrctl";       // --client NAME
    bool json = false;                    // --json
    bool help = false;                    // --help, -h
    std::vector<std::string> words;       // command words and operands, in order
    std::map<std::string, std::string> values;  // the other options with a value, by name
    std::set<std::string> switches;       // the other options without one
    std::vector<std::string> given;       // every command option given, for the check of each command

    bool Has(const std::string& option) const { return values.count(option) != 0 || switches.count(option) != 0; }
    const std::string* Value(const std::string& option) const {
        auto it = values.find(option);
        return it == values.end() ? nullptr : &it->second;
    }
};

// Throws UsageError for an unknown option, a missing option value or an
// option given twice.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace attrctl
