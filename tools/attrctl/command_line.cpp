#include "command_line.h"

#include "failures.h"

namespace attrctl {
namespace {

struct OptionSpec {
    const char* name;
    bool takesValue;
};
constexpr OptionSpec kOptions[] = {
    {"client", true},   {"json", false},  {"help", false},     {"checked", false},  {"type", true},
    {"flags", true},    {"owner", true},  {"desc", true},      {"provider", true},  {"provider-flag", true},
};

const OptionSpec* FindOption(std::string_view name) {
    for (const OptionSpec& spec : kOptions)
        if (name == spec.name) return &spec;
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
        const OptionSpec* spec = FindOption(name);
        if (spec == nullptr) throw UsageError{"unknown option --" + name};
        if (!seen.insert(name).second) throw UsageError{"option --" + name + " given twice"};

        std::string value;
        if (spec->takesValue) {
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
            if (spec->takesValue)
                line.values[name] = value;
            else
                line.switches.insert(name);
        }
    }
    return line;
}

}  // namespace attrctl
