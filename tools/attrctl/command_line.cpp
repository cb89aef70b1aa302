#include "command_line.h"

#include "failures.h"

namespace attrctl {
namespace {

struct OptionInfo {
    const char* name;
    bool takesValue;
};
constexpr OptionInfo kOptions[] = {
    {"client", true},   {"json", false},  {"help", false},     {"checked", false},  {"type", true},
    {"flags", true},    {"owner", true},  {"desc", true},      {"provider", true},  {"provider-flag", true},
};

const OptionInfo* FindOption(std::string_view name) {
    for (const OptionInfo& option : kOptions)
        if (name == option.name) return &option;
    return nullptr;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::set<std::string> seen;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            line.words.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h") {
            line.help = true;
            continue;
        }
        if (argument.compare(0, 2, "--") != 0) throw UsageError{"unknown option " + argument};
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionInfo* option = FindOption(name);
        if (option == nullptr) throw UsageError{"unknown option --" + name};
        if (!seen.insert(name).second) throw UsageError{"option --" + name + " given twice"};

        std::string value;
        if (option->takesValue) {
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                throw UsageError{"option --" + name + " needs a value"};
            }
        } else if (equals != std::string::npos) {
            throw UsageError{"option --" + name + " takes no value"};
        }

        if (name == "client") {
            line.client = value;
        } else if (name == "json") {
            line.json = true;
        } else if (name == "help") {
            line.help = true;
        } else {
            line.given.push_back(name);
            if (option->takesValue)
                line.values[name] = value;
            else
                line.switches.insert(name);
        }
    }
    return line;
}

}  // namespace attrctl
