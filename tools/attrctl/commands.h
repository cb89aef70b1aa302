// The commands of attrctl: their names, help texts, the options each takes,
// and the functions that run them.
#pragma once

#include "command_line.h"

#include <string>
#include <vector>

namespace attrctl {

struct Invocation {
    const CommandLine& line;
    std::vector<std::string> operands;  // the words after the command's own
    std::string command;                // "get", "def show", ...
};

struct Command {
    const char* name;      // one or two words
    const char* synopsis;  // the operands and options, after the name
    const char* summary;   // one line
    const char* details;   // the rest of its --help, may be empty
    std::vector<std::string> options;  // command options it accepts
    int (*run)(Invocation&);
};

int RunGet(Invocation&);
int RunSet(Invocation&);
int RunList(Invocation&);
int RunRemove(Invocation&);
int RunDump(Invocation&);
int RunRestore(Invocation&);
int RunCopy(Invocation&);
int RunDefinitions(Invocation&);
int RunDefinitionShow(Invocation&);
int RunDefinitionCreate(Invocation&);
int RunDefinitionSet(Invocation&);
int RunFind(Invocation&);

// Every command, in the order of the general help.
const std::vector<Command>& Commands();

// The general help, and the help of one command.
std::string GeneralHelp();
// "attrctl 0.1.0 (attrclient ...)": the answer to --version.
std::string VersionText();
std::string CommandHelp(const Command& command);

}  // namespace attrctl
