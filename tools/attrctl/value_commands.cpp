// get, set, list, rm: the values of files under the client name.
#include "commands.h"
#include "driver_flags.h"
#include "escaping.h"
#include "failures.h"
#include "file_targets.h"
#include "name_list.h"
#include "report.h"
#include "session.h"
#include "target_file.h"
#include "value_access.h"
#include "value_listing.h"
#include "value_output.h"

#include <cstdio>
#include <set>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace attrctl {
namespace {

using attrclient::ref;

// The files and the names (or assignments) of a command. With -n NAME (set:
// -v NAME=VALUE) every operand is a FILE; without, the first operand is the
// FILE and the rest are the names.
struct Operands {
    std::vector<std::string> files;
    std::vector<std::string> items;
    bool several = false;  // more than one file, or -R: each file is named in the output
    bool complete = true;  // false when a folder beneath could not be read
};

Operands SplitOperands(const Invocation& invocation, const char* listOption, const char* itemWord) {
    Operands operands;
    const std::vector<std::string>& listed = invocation.line.List(listOption);
    std::vector<std::string> files;
    if (!listed.empty()) {
        if (invocation.operands.empty()) throw UsageError{"needs at least one FILE"};
        operands.items = listed;
        files = invocation.operands;
    } else {
        if (invocation.operands.size() < 2)
            throw UsageError{std::string("needs FILE and at least one ") + itemWord + " (or -" +
                             (std::string(listOption) == "value" ? "v " : "n ") + itemWord + "... FILE...)"};
        files.push_back(invocation.operands[0]);
        operands.items.assign(invocation.operands.begin() + 1, invocation.operands.end());
    }
    const bool recursive = invocation.line.Has("recursive");
    FileList list = ExpandFiles(invocation.command, files, recursive);
    operands.files = std::move(list.files);
    operands.complete = list.complete;
    operands.several = operands.files.size() > 1 || recursive;
    return operands;
}

// Value names of the command line, unescaped; a name given twice is refused,
// so that what the command reports is what happened.
std::vector<std::string> ValueNames(const std::vector<std::string>& items) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& item : items) {
        std::string name = Unescaped(item, "name \"" + Escaped(item) + "\"");
        CheckName(name);
        if (!seen.insert(name).second) throw UsageError{"name \"" + Escaped(name, EscapeRole::Name) + "\" given twice"};
        names.push_back(std::move(name));
    }
    return names;
}

std::string NoValue(const Invocation& invocation, const std::string& name) {
    return "no value \"" + Escaped(name, EscapeRole::Name) + "\" under client name \"" +
           Escaped(invocation.line.client) + "\"";
}

// get --raw: the bare value, text as UTF-8, a number in decimal, bytes as they are.
int PrintRaw(const Invocation& invocation, const Operands& operands, const std::vector<std::string>& names) {
    if (operands.files.size() != 1 || names.size() != 1 || operands.several)
        throw UsageError{"--raw takes one FILE and one NAME"};
    if (invocation.line.json) throw UsageError{"--raw and --json exclude each other"};
    Session session(invocation.line.client);
    const std::string& path = operands.files[0];
    std::string bytes;
    const auto failure = ForFile(invocation.command, path, [&] {
        TargetFile target(path, FileAccess::Read);
        ref<IAttrFile> file = session.OpenFile(target.handle());
        ValueListing got = GetValues(file.get(), names);
        if (!got.unreadable.empty())
            throw ToolFailure{"value \"" + Escaped(names[0], EscapeRole::Name) +
                              "\" cannot be read: " + DescribeResult(got.unreadable[0].code)};
        if (!got.values[0].value) throw ToolFailure{NoValue(invocation, names[0])};
        const TypedValue& value = *got.values[0].value;
        switch (value.type) {
            case ValueType::Text: bytes = attrclient::to_utf8(FromWtf8(value.text)); break;
            case ValueType::U64: bytes = std::to_string(value.number); break;
            case ValueType::Binary: bytes.assign(value.bytes.begin(), value.bytes.end()); break;
            default: throw ToolFailure{"the value is a dword or byte, which a value set does not read"};
        }
    });
    if (failure) return kExitFailed;
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return kExitOk;
}

}  // namespace

int RunGet(Invocation& invocation) {
    const Operands operands = SplitOperands(invocation, "name", "NAME");
    const std::vector<std::string> names = ValueNames(operands.items);
    if (invocation.line.Has("raw")) return PrintRaw(invocation, operands, names);

    Session session(invocation.line.client);
    std::vector<FileValues> files;
    int status = operands.complete ? kExitOk : kExitFailed;
    for (const std::string& path : operands.files) {
        FileValues result{path, {}, {}, {}};
        result.error = ForFile(invocation.command, path, [&] {
            TargetFile target(path, FileAccess::Read);
            ref<IAttrFile> file = session.OpenFile(target.handle());
            ValueListing got = GetValues(file.get(), names);
            result.values = std::move(got.values);
            result.unreadable = std::move(got.unreadable);
        });
        for (const Unreadable& value : result.unreadable) WarnUnreadable(invocation.command, path, value);
        if (result.error || !result.unreadable.empty()) status = kExitFailed;
        files.push_back(std::move(result));
    }
    PrintValues(invocation, files, operands.several, nullptr);

    for (const FileValues& file : files) {
        for (const NamedValue& named : file.values) {
            if (named.value) continue;
            ReportFileProblem(invocation.command, file.path,
                              NoValue(invocation, named.name) + ": " + DescribeResult(ATTR_E_NOT_FOUND));
            status = kExitFailed;
        }
    }
    return status;
}

int RunSet(Invocation& invocation) {
    const Operands operands = SplitOperands(invocation, "value", "NAME=VALUE");
    // Every assignment is checked before anything is opened.
    std::vector<Assignment> assignments;
    std::set<std::string> seen;
    ValueSources sources;
    for (const std::string& item : operands.items) {
        assignments.push_back(ParseAssignment(item, sources));
        if (!seen.insert(assignments.back().name).second)
            throw UsageError{"name \"" + Escaped(assignments.back().name, EscapeRole::Name) +
                             "\" given twice: one update holds one value of a name"};
    }

    Session session(invocation.line.client);
    std::vector<FileChange> changes;
    int status = operands.complete ? kExitOk : kExitFailed;
    for (const std::string& path : operands.files) {
        FileChange change{path, {}, {}, {}};
        change.error = ForFile(invocation.command, path, [&] {
            TargetFile target(path, FileAccess::Write);
            ref<IAttrFile> file = session.OpenFile(target.handle());
            ref<IAttrValueSet> values = EmptyValueSet(file.get());
            for (const Assignment& assignment : assignments) WriteValue(values.get(), assignment);
            SendUpdate(invocation.command, file.get(), values.get(), 0);
            for (const Assignment& assignment : assignments) change.changed.push_back(assignment.name);
        });
        if (change.error) status = kExitFailed;
        changes.push_back(std::move(change));
    }
    PrintChanged(invocation, changes, operands.several, "written");
    return status;
}

int RunList(Invocation& invocation) {
    if (invocation.operands.empty()) throw UsageError{"needs at least one FILE"};
    const bool recursive = invocation.line.Has("recursive");
    const FileList paths = ExpandFiles(invocation.command, invocation.operands, recursive);

    Session session(invocation.line.client);
    std::vector<FileValues> files;
    bool byDefinitions = false;
    int status = paths.complete ? kExitOk : kExitFailed;
    for (const std::string& path : paths.files) {
        FileValues result{path, {}, {}, {}};
        result.error = ForFile(invocation.command, path, [&] {
            TargetFile target(path, FileAccess::Read);
            ref<IAttrFile> file = session.OpenFile(target.handle());
            ValueListing listing = ListValues(file.get(), session, invocation.line.client);
            byDefinitions = listing.byDefinitions;
            if (!listing.complete)
                ReportFileProblem(invocation.command, path,
                                  "the driver listed only the first " + std::to_string(listing.values.size()) + " values");
            result.values = std::move(listing.values);
            result.unreadable = std::move(listing.unreadable);
        });
        for (const Unreadable& value : result.unreadable) WarnUnreadable(invocation.command, path, value);
        if (result.error || !result.unreadable.empty()) status = kExitFailed;
        files.push_back(std::move(result));
    }
    if (byDefinitions)
        std::fprintf(stderr,
                     "attrctl list: the driver lists no value names; these are the values of the names defined "
                     "under client name \"%s\" (attrctl defs), values without a definition are not shown\n",
                     Escaped(invocation.line.client).c_str());
    PrintValues(invocation, files, paths.files.size() > 1 || recursive, byDefinitions ? "definitions" : "driver");
    return status;
}

int RunRemove(Invocation& invocation) {
    const Operands operands = SplitOperands(invocation, "name", "NAME");
    const std::vector<std::string> names = ValueNames(operands.items);

    Session session(invocation.line.client);
    std::vector<FileChange> changes;
    int status = operands.complete ? kExitOk : kExitFailed;
    for (const std::string& path : operands.files) {
        FileChange change{path, {}, {}, {}};
        change.error = ForFile(invocation.command, path, [&] {
            TargetFile target(path, FileAccess::Write);
            ref<IAttrFile> file = session.OpenFile(target.handle());
            // Only what is there is removed, and what is not is a failure, as
            // for any tool that removes things. A value this store cannot read
            // (a copy's) is there, and goes.
            ValueListing got = GetValues(file.get(), names);
            for (NamedValue& named : got.values) (named.value ? change.changed : change.missing).push_back(named.name);
            for (Unreadable& value : got.unreadable) change.changed.push_back(value.name);
            if (change.changed.empty()) return;
            ref<IAttrValueSet> values = EmptyValueSet(file.get());
            // Each name goes out as a written (empty) value, which the removal
            // flag turns into its removal.
            for (const std::string& name : change.changed)
                Check(values->SetBinary(FromWtf8(name).c_str(), nullptr, 0), "SetBinary");
            SendUpdate(invocation.command, file.get(), values.get(), kUpdateRemoveValues);
        });
        if (change.error) {
            change.changed.clear();
            change.missing.clear();
            status = kExitFailed;
        }
        for (const std::string& name : change.missing) {
            ReportFileProblem(invocation.command, path, NoValue(invocation, name));
            status = kExitFailed;
        }
        changes.push_back(std::move(change));
    }
    PrintChanged(invocation, changes, operands.several, "removed");
    return status;
}

}  // namespace attrctl
