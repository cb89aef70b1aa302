// attrctl: the attribute values of files and their definitions from the
// command line, through the library's public interfaces only.
#include "command_line.h"
#include "commands.h"
#include "failures.h"
#include "escaping.h"
#include "report.h"
#include "settings.h"

#include <attrclient/attrclient.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace attrctl {
namespace {

// The arguments as UTF-8: on Windows from the UTF-16 command line, since the
// narrow argv holds only what the code page can say.
std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 1; i < count; ++i) arguments.push_back(attrclient::to_utf8(wide[i]));
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
#endif
    return arguments;
}

// The command that the first words name; the words it used are dropped.
const Command* FindCommand(std::vector<std::string>& words, std::string* named) {
    if (words.empty()) return nullptr;
    std::string name = words[0];
    std::size_t used = 1;
    if (name == "def" && words.size() > 1) {
        name += " " + words[1];
        used = 2;
    }
    *named = name;
    for (const Command& command : Commands()) {
        if (name == command.name) {
            words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(used));
            return &command;
        }
    }
    return nullptr;
}

void CheckOptions(const Command& command, const CommandLine& line) {
    for (const std::string& option : line.given) {
        const bool accepted = std::any_of(command.options.begin(), command.options.end(),
                                          [&](const std::string& name) { return option == name; });
        if (!accepted) throw UsageError{"--" + option + " is not an option of " + command.name};
    }
}

int Run(const std::vector<std::string>& arguments) {
    std::string named;
    // Looked for first, so that a wrong command line is a JSON document too.
    const bool json = AsksForJson(arguments);
    try {
        CommandLine line = ParseCommandLine(arguments);
        if (line.version) {
            std::fputs(VersionText().c_str(), stdout);
            return kExitOk;
        }
        line.client = Unescaped(line.client, "--client");
        std::vector<std::string> words = line.words;
        // "attrctl help [COMMAND]" is "attrctl [COMMAND] --help".
        if (!words.empty() && words[0] == "help") {
            words.erase(words.begin());
            line.help = true;
        }
        if (words.empty()) {
            if (line.help) {
                std::fputs(GeneralHelp().c_str(), stdout);
                return kExitOk;
            }
            throw UsageError{"no command given"};
        }
        const Command* command = FindCommand(words, &named);
        if (command == nullptr) {
            if (line.help && named == "def") {
                std::fputs(GeneralHelp().c_str(), stdout);
                return kExitOk;
            }
            const std::string unknown = named;
            named.clear();
            throw UsageError{unknown == "def" ? "def needs show, create or set" : "unknown command \"" + unknown + "\""};
        }
        if (line.help) {
            std::fputs(CommandHelp(*command).c_str(), stdout);
            return kExitOk;
        }
        CheckOptions(*command, line);
        WarnAboutTraceSetting();
        ApplyDeviceSetting(line);
        Invocation invocation{line, words, command->name};
        return command->run(invocation);
    } catch (const UsageError& error) {
        return ReportUsage(named, error, json);
    } catch (const CallFailed& failure) {
        return ReportCall(named, failure, json);
    } catch (const ToolFailure& failure) {
        return ReportTool(named, failure, json);
    } catch (const std::exception& failure) {
        return ReportTool(named, ToolFailure{failure.what()}, json);
    }
}

}  // namespace
}  // namespace attrctl

int main(int argc, char** argv) {
#if defined(_WIN32)
    SetConsoleOutputCP(CP_UTF8);
#endif
    int status = attrctl::Run(attrctl::Arguments(argc, argv));
    // Every reference is gone by now; one left over is a fault of the tool
    // or the library and must not pass unseen.
    const std::int32_t alive = GetObjectCount();
    if (alive != 0) {
        std::fprintf(stderr, "attrctl: %d objects of the library are still alive\n", static_cast<int>(alive));
        if (status == attrctl::kExitOk) status = attrctl::kExitFailed;
    }
    return status;
}
