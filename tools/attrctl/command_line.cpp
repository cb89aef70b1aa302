#include "command_line.h"

#include "failures.h"

namespace attrctl {
namespace {

const OptionInfo* FindLong(std::string_view name) {
    for (const OptionInfo& option : Options())
        if (name == option.name) return &option;
    return nullptr;
}

const OptionInfo* FindShort(char name) {
    for (const OptionInfo& option : Options())
        if (option.shortName != 0 && name == option.shortName) return &option;
    return nullptr;
}

void SetGlobal(CommandLine& line, const std::string& name, const std::string& value, bool hasValue) {
    if (name == "client") {
        line.client = value;
        line.clientGiven = true;
    } else if (name == "json") {
        line.json = true;
        if (hasValue && value != "strings")
            throw UsageError{"--json=" + value + ": the only form is --json=strings (numbers as strings)"};
        line.jsonStrings = hasValue;
    } else if (name == "help") {
        line.help = true;
    } else if (name == "version") {
        line.version = true;
    } else if (name == "device") {
        line.device = value;
    }
}

// Must name the same options as SetGlobal: one missing here would be filed as a command option,
// and one missing there would be dropped without a message.
bool IsGlobal(const std::string& name) {
    return name == "client" || name == "json" || name == "help" || name == "version" || name == "device";
}

}  // namespace

const std::vector<OptionInfo>& Options() {
    static const std::vector<OptionInfo> options = {
        {"client", 0, true, false},    {"json", 0, false, false},      {"help", 'h', false, false},
        {"version", 0, false, false},  {"device", 0, true, false},     {"checked", 0, false, false},
        {"type", 0, true, false},      {"flags", 0, true, false},      {"owner", 0, true, false},
        {"desc", 0, true, false},      {"provider", 0, true, false},   {"provider-flag", 0, true, false},
        {"raw", 0, false, false},      {"recursive", 'R', false, false}, {"name", 'n', true, true},
        {"value", 'v', true, true},
        {"where", 0, true, false},     {"print", 0, true, false},      {"null", '0', false, false},
        {"jobs", 'j', true, false},
    };
    return options;
}

bool AsksForJson(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") return false;
        if (argument == "--json" || argument.compare(0, 7, "--json=") == 0) return true;
    }
    return false;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::set<std::string> seen;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" has fewer than two characters and so counts as an operand; restore takes it
        // as the standard input.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            line.words.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionInfo* option = nullptr;
        std::string shown;  // the option as the user wrote it, for messages
        std::string value;
        bool inlineValue = false;
        if (argument.compare(0, 2, "--") == 0) {
            const std::size_t equals = argument.find('=');
            // In --type=u64 the equals sign is at 6, so the name is the 4 characters from 2. Only
            // the first sign splits: --value=A=b gives the value A=b.
            const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            option = FindLong(name);
            shown = "--" + name;
            if (option == nullptr) throw UsageError{"unknown option " + shown};
            if (equals != std::string::npos) {
                inlineValue = true;
                value = argument.substr(equals + 1);
            }
        } else {
            if (argument.size() != 2) throw UsageError{"unknown option " + argument + " (short options stand alone)"};
            option = FindShort(argument[1]);
            shown = argument;
            if (option == nullptr) throw UsageError{"unknown option " + argument};
        }
        const std::string name = option->name;
        // The long name is the key, so -h after --help is a repeat too.
        if (!option->repeatable && !seen.insert(name).second) throw UsageError{"option --" + name + " given twice"};

        // json is listed as taking no value, so it does not swallow the next argument; its
        // =strings form is let through below for SetGlobal to judge.
        if (option->takesValue) {
            if (!inlineValue) {
                if (i + 1 >= arguments.size()) throw UsageError{"option " + shown + " needs a value"};
                // The next argument is taken whatever it looks like, even "--" or one with a
                // leading dash, and ++i keeps the loop from reading it again.
                value = arguments[++i];
            }
        } else if (inlineValue && name != "json") {
            throw UsageError{"option " + shown + " takes no value"};
        }

        if (IsGlobal(name)) {
            SetGlobal(line, name, value, inlineValue);
            continue;
        }
        line.given.push_back(name);
        if (option->repeatable)
            line.lists[name].push_back(value);
        else if (option->takesValue)
            line.values[name] = value;
        else
            line.switches.insert(name);
    }
    return line;
}

}  // namespace attrctl
