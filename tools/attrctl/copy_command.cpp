// cp: the values of one file written to another as values, under each client
// name the source shows. A copy made with the file's attributes (cp -a)
// carries references to the original's stored values, which the copy cannot
// read; this makes them the copy's own.
#include "client_names.h"
#include "commands.h"
#include "escaping.h"
#include "failures.h"
#include "json_writer.h"
#include "report.h"
#include "session.h"
#include "target_file.h"
#include "value_access.h"
#include "value_listing.h"

#include <cstdio>
#include <optional>

namespace attrctl {
namespace {

struct ClientCopy {
    std::string client;
    std::vector<NamedValue> values;
    std::vector<Unreadable> unreadable;
};

}  // namespace

int RunCopy(Invocation& invocation) {
    if (invocation.operands.size() != 2) throw UsageError{"needs SRC and DST"};
    const std::string& source = invocation.operands[0];
    const std::string& target = invocation.operands[1];
    Session session(invocation.line.client);

    // Everything is read before anything is written, so that a source that
    // cannot be read leaves the target as it was.
    std::vector<ClientCopy> copies;
    if (ForFile(invocation.command, source, [&] {
            TargetFile file(source, FileAccess::Read);
            for (const std::string& client : ClientNamesToRead(invocation.line, file.handle())) {
                attrclient::ref<IAttrFile> opened = session.OpenFile(client, file.handle());
                ValueListing listing = ListValues(opened.get(), session, client);
                if (!listing.complete)
                    throw ToolFailure{"the driver listed only some of the values of client name \"" + Escaped(client) +
                                      "\""};
                for (const NamedValue& named : listing.values)
                    if (named.value->type == ValueType::Other)
                        throw ToolFailure{"value \"" + Escaped(named.name, EscapeRole::Name) +
                                          "\" is a dword or byte, which a value set does not read"};
                copies.push_back(ClientCopy{client, std::move(listing.values), std::move(listing.unreadable)});
            }
        }))
        return kExitFailed;

    int status = kExitOk;
    for (const ClientCopy& copy : copies)
        for (const Unreadable& value : copy.unreadable) {
            WarnUnreadable(invocation.command, source, value);
            status = kExitFailed;
        }

    std::size_t written = 0;
    const auto failure = ForFile(invocation.command, target, [&] {
        TargetFile file(target, FileAccess::Write);
        for (const ClientCopy& copy : copies) {
            if (copy.values.empty()) continue;
            attrclient::ref<IAttrFile> opened = session.OpenFile(copy.client, file.handle());
            attrclient::ref<IAttrValueSet> values = EmptyValueSet(opened.get());
            for (const NamedValue& named : copy.values) WriteValue(values.get(), Assignment{named.name, *named.value});
            SendUpdate(invocation.command, opened.get(), values.get(), 0);
            ++written;
        }
    });
    if (failure) status = kExitFailed;

    if (invocation.line.json) {
        JsonWriter json;
        json.BeginObject().Member("file", target).Member("from", source);
        if (failure) {
            JsonFileError(json, *failure);
        } else {
            json.Key("clients").BeginArray();
            for (const ClientCopy& copy : copies) {
                if (copy.values.empty() && copy.unreadable.empty()) continue;
                json.BeginObject().Member("client", copy.client).Key("written").BeginArray();
                for (const NamedValue& named : copy.values) json.String(named.name);
                json.EndArray().Key("unreadable").BeginArray();
                for (const Unreadable& value : copy.unreadable) json.String(value.name);
                json.EndArray().EndObject();
            }
            json.EndArray();
        }
        json.EndObject();
        std::fputs(json.Finish().c_str(), stdout);
        return status;
    }
    if (failure) return status;
    for (const ClientCopy& copy : copies) {
        if (copy.values.empty()) continue;
        std::printf("%s: %zu value%s copied from %s under client name \"%s\"\n", EscapedPath(target).c_str(),
                    copy.values.size(), copy.values.size() == 1 ? "" : "s", EscapedPath(source).c_str(),
                    Escaped(copy.client).c_str());
    }
    if (written == 0) std::printf("%s: no values to copy\n", EscapedPath(source).c_str());
    return status;
}

}  // namespace attrctl
