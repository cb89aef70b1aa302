// get, set, list, rm: the values of one file under the client name.
#include "commands.h"
#include "driver_flags.h"
#include "failures.h"
#include "name_list.h"
#include "report.h"
#include "session.h"
#include "target_file.h"
#include "value_access.h"
#include "value_listing.h"
#include "value_output.h"

#include <cstdio>

namespace attrctl {
namespace {

using attrclient::ref;

void NeedOperands(const Invocation& invocation, std::size_t least, const char* what) {
    if (invocation.operands.size() < least) throw UsageError{std::string("needs ") + what};
}

// An empty value set of the file, ready to be filled and sent: a query of no
// names asks the driver nothing but gives the entries that name the file.
ref<IAttrValueSet> EmptyValueSet(IAttrFile* file) {
    ref<IAttrValueSet> values;
    Check(file->QueryStrict(0, nullptr, 0, values.put()), "Query");
    return values;
}

std::vector<NamedValue> QueryValues(IAttrFile* file, const std::vector<std::string>& names) {
    std::vector<NamedValue> found;
    if (names.empty()) return found;
    const NameList list(names);
    ref<IAttrValueSet> values;
    // 1 (partial) is the driver's word that some names are absent; each is
    // looked up below anyway.
    Check(file->QueryStrict(list.count(), list.data(), 0, values.put()), "Query");
    for (const std::string& name : names) found.push_back(NamedValue{name, ReadValue(values.get(), name)});
    return found;
}

// Sends the value set with the update flags; a success other than 0 is noted.
void SendUpdate(const Invocation& invocation, IAttrFile* file, IAttrValueSet* values, std::uint32_t flags) {
    const ResultCode r = Check(file->Update(values, flags), "Update");
    NoteSuccessCode(invocation.command, "Update", r);
}

}  // namespace

int RunGet(Invocation& invocation) {
    NeedOperands(invocation, 2, "FILE and at least one NAME");
    const std::string& path = invocation.operands[0];
    const std::vector<std::string> names(invocation.operands.begin() + 1, invocation.operands.end());

    Session session(invocation.line.client);
    TargetFile target(path, FileAccess::Read);
    ref<IAttrFile> file = session.OpenFile(target.handle());
    const std::vector<NamedValue> values = QueryValues(file.get(), names);
    PrintValues(invocation, path, values, nullptr);

    int status = kExitOk;
    for (const NamedValue& named : values) {
        if (named.value) continue;
        std::fprintf(stderr, "attrctl get: %s has no value \"%s\" under client name \"%s\": %s\n", path.c_str(),
                     named.name.c_str(), invocation.line.client.c_str(), DescribeResult(ATTR_E_NOT_FOUND).c_str());
        status = kExitFailed;
    }
    return status;
}

int RunSet(Invocation& invocation) {
    NeedOperands(invocation, 2, "FILE and at least one NAME=TYPE:VALUE");
    const std::string& path = invocation.operands[0];
    // Every assignment is checked before anything is opened.
    std::vector<Assignment> assignments;
    for (std::size_t i = 1; i < invocation.operands.size(); ++i)
        assignments.push_back(ParseAssignment(invocation.operands[i]));

    Session session(invocation.line.client);
    TargetFile target(path, FileAccess::Write);
    ref<IAttrFile> file = session.OpenFile(target.handle());
    ref<IAttrValueSet> values = EmptyValueSet(file.get());
    std::vector<std::string> names;
    for (const Assignment& assignment : assignments) {
        WriteValue(values.get(), assignment);
        names.push_back(assignment.name);
    }
    SendUpdate(invocation, file.get(), values.get(), 0);
    PrintChanged(invocation, path, "written", names);
    return kExitOk;
}

int RunList(Invocation& invocation) {
    NeedOperands(invocation, 1, "FILE");
    if (invocation.operands.size() > 1) throw UsageError{"takes one FILE"};
    const std::string& path = invocation.operands[0];

    Session session(invocation.line.client);
    TargetFile target(path, FileAccess::Read);
    ref<IAttrFile> file = session.OpenFile(target.handle());
    ref<IAttrCatalog> catalog = session.OpenCatalog();
    const ValueListing listing = ListValues(file.get(), catalog.get());
    if (listing.byDefinitions)
        std::fprintf(stderr,
                     "attrctl list: the driver lists no value names; these are the values of the names defined "
                     "under client name \"%s\" (attrctl defs), values without a definition are not shown\n",
                     invocation.line.client.c_str());
    if (!listing.complete)
        std::fprintf(stderr, "attrctl list: %s: the driver listed only the first %zu values\n", path.c_str(),
                     listing.values.size());
    PrintValues(invocation, path, listing.values, listing.byDefinitions ? "definitions" : "driver");
    return kExitOk;
}

int RunRemove(Invocation& invocation) {
    NeedOperands(invocation, 2, "FILE and at least one NAME");
    const std::string& path = invocation.operands[0];
    const std::vector<std::string> names(invocation.operands.begin() + 1, invocation.operands.end());

    Session session(invocation.line.client);
    TargetFile target(path, FileAccess::Write);
    ref<IAttrFile> file = session.OpenFile(target.handle());
    ref<IAttrValueSet> values = EmptyValueSet(file.get());
    // Each name goes out as a written (empty) value, which the removal flag
    // turns into its removal; a name that holds nothing is no failure.
    for (const std::string& name : names)
        Check(values->SetBinary(attrclient::to_utf16(name).c_str(), nullptr, 0), "SetBinary");
    SendUpdate(invocation, file.get(), values.get(), kUpdateRemoveValues);
    PrintChanged(invocation, path, "removed", names);
    return kExitOk;
}

}  // namespace attrctl
