// dump and restore: every value of files in a text form that restore applies
// again, exactly. The form is that of `list` over several files, with the
// client name of each block:
//
//   # file: PATH
//   # client: NAME
//   NAME=TYPE:VALUE
//   ...
//
// Other lines beginning with "#" and blank lines are comments.
#include "client_names.h"
#include "commands.h"
#include "escaping.h"
#include "failures.h"
#include "file_targets.h"
#include "json_writer.h"
#include "session.h"
#include "target_file.h"
#include "value_access.h"
#include "value_listing.h"
#include "value_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace attrctl {
namespace {

using attrclient::ref;

// One block of a dump: the values of one client name on one file. RunDump fills in the values with
// their contents; RunRestore records only the names it wrote, for its report.
struct ClientValues {
    std::string path;
    std::string client;
    std::vector<NamedValue> values;
};

// The trailing space belongs to both prefixes, so "# file:x" is an ordinary comment to ParseDump.
// PrintDump spells the same texts out in its format strings, and the two must change together.
constexpr std::string_view kFileLine = "# file: ";
constexpr std::string_view kClientLine = "# client: ";

// The client names to dump of one file: --client alone when given, else those
// the file shows (client_names.h) and the default one.
std::vector<std::string> ClientsOf(const CommandLine& line, AttrHandle handle) {
    if (line.clientGiven) return {line.client};
    std::vector<std::string> clients = ClientNamesOnFile(handle);
    // The default name is added last, and only when the file did not show it, so that no client
    // name is dumped twice.
    if (std::find(clients.begin(), clients.end(), line.client) == clients.end()) clients.push_back(line.client);
    return clients;
}

// The file line is printed only when the path changes, so blocks of one file have to be adjacent,
// as RunDump builds them. The client line is printed for each block, even for the default name,
// because a restore may run with another default.
void PrintDump(const Invocation& invocation, const std::vector<ClientValues>& blocks) {
    if (invocation.line.json) {
        JsonWriter json;
        json.BeginObject().Key("files").BeginArray();
        for (const ClientValues& block : blocks) {
            json.BeginObject().Member("file", block.path).Member("client", block.client).Key("values").BeginArray();
            for (const NamedValue& named : block.values) JsonValue(json, named, invocation.line.jsonStrings);
            json.EndArray().EndObject();
        }
        json.EndArray().EndObject();
        std::fputs(json.Finish().c_str(), stdout);
        return;
    }
    const std::string* lastPath = nullptr;
    for (const ClientValues& block : blocks) {
        if (lastPath == nullptr || *lastPath != block.path) {
            if (lastPath != nullptr) std::printf("\n");
            std::printf("# file: %s\n", EscapedPath(block.path).c_str());
            // Points into `blocks`, which stays unchanged for the whole loop.
            lastPath = &block.path;
        }
        std::printf("# client: %s\n", Escaped(block.client).c_str());
        for (const NamedValue& named : block.values) std::printf("%s\n", ValueLine(named).c_str());
    }
}

std::string ReadAll(const std::string& path) {
    // Opened in binary so that the bytes arrive unaltered; ParseDump deals with carriage returns
    // itself.
    std::FILE* stream = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (stream == nullptr) throw ToolFailure{"cannot read " + EscapedPath(path) + ": " + std::strerror(errno)};
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
    // The error state has to be taken before fclose, after which the stream may no longer be used.
    // A read error discards what was read, so a partial text is not parsed.
    const bool failed = std::ferror(stream) != 0;
    if (stream != stdin) std::fclose(stream);
    if (failed) throw ToolFailure{"cannot read " + EscapedPath(path)};
    return text;
}

// The dump's blocks in their order, each (file, client name) once; every
// line is checked before anything is opened.
std::vector<std::pair<ClientValues, std::vector<Assignment>>> ParseDump(const std::string& text, const std::string& source,
                                                                        const std::string& defaultClient) {
    // The loop carries the current path and client name from line to line, and a value line goes
    // to the block of that pair. A block comes into being with its first value, so a header
    // followed by no values yields nothing to restore.
    std::vector<std::pair<ClientValues, std::vector<Assignment>>> blocks;
    std::string path;
    std::string client = defaultClient;
    bool haveFile = false;
    ValueSources sources;
    sources.files = false;
    std::set<std::pair<std::string, std::string>> names;  // (block, name) pairs seen
    std::size_t number = 0;
    // The bound includes text.size(), so the last line counts whether or not a newline ends it.
    // For "a\n" the passes see "a" at 0 and an empty line at 2, then `at` is 3 and the loop stops;
    // empty text gives one empty line.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        // Counted before blank lines and comments are skipped, so the number in a message matches
        // the line in the source.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string where = source + ":" + std::to_string(number);
        try {
            if (line.empty()) continue;
            if (line.substr(0, kFileLine.size()) == kFileLine) {
                path = UnescapedPath(line.substr(kFileLine.size()), "the path");
                if (path.empty()) throw UsageError{"an empty path"};
                // A client line holds only until the next file line. After "# file: A", "# client:
                // x", "# file: B", the values that follow belong to B under the default client
                // name, and a client line ahead of the first file line has no effect.
                client = defaultClient;
                haveFile = true;
                continue;
            }
            if (line.substr(0, kClientLine.size()) == kClientLine) {
                client = Unescaped(line.substr(kClientLine.size()), "the client name");
                continue;
            }
            // Must come after the two prefix tests, since the file and client lines also begin
            // with "#".
            if (line[0] == '#') continue;
            if (!haveFile) throw UsageError{"a value before the first \"# file: PATH\" line"};
            Assignment assignment = ParseAssignment(line, sources);
            // The null character keeps the two parts apart: without it, path "ab" with client "c"
            // and path "a" with client "bc" would give the same key.
            const std::string block = path + '\0' + client;
            if (!names.insert({block, assignment.name}).second)
                throw UsageError{"\"" + Escaped(assignment.name, EscapeRole::Name) + "\" given twice for one file and client name"};
            // Searches the whole list and not just the last block, so a pair that comes up again
            // later adds to its first block. Values for A, then B, then A again give two blocks,
            // with A first.
            auto it = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) {
                return b.first.path == path && b.first.client == client;
            });
            if (it == blocks.end()) {
                blocks.push_back({ClientValues{path, client, {}}, {}});
                // Set anew because push_back can invalidate iterators into the vector.
                it = blocks.end() - 1;
            }
            it->second.push_back(std::move(assignment));
        } catch (const UsageError& error) {
            // Usage errors from the parsing helpers and from the checks above end up here and gain
            // their place in the source, such as "dump.txt:3: an empty path". The promise that
            // nothing was restored holds because RunRestore opens no file until the parse has
            // returned.
            throw ToolFailure{where + ": " + error.message + "; nothing was restored"};
        }
    }
    return blocks;
}

}  // namespace

// Collects the blocks of every file before printing any, so a failure on a later file leaves no
// partial dump on the standard output.
int RunDump(Invocation& invocation) {
    if (invocation.operands.empty()) throw UsageError{"needs at least one FILE"};
    const std::vector<std::string> paths = ExpandFiles(invocation.operands, invocation.line.Has("recursive"));
    std::vector<ClientValues> blocks;
    bool byDefinitions = false;
    for (const std::string& path : paths) {
        TargetFile target(path, FileAccess::Read);
        for (const std::string& client : ClientsOf(invocation.line, target.handle())) {
            // A session is bound to one client name, so each name gets its own, while the file's
            // handle is shared between them.
            Session session(client);
            ref<IAttrFile> file = session.OpenFile(target.handle());
            ref<IAttrCatalog> catalog = session.OpenCatalog();
            ValueListing listing = ListValues(file.get(), catalog.get());
            byDefinitions = byDefinitions || listing.byDefinitions;
            if (!listing.complete)
                throw ToolFailure{EscapedPath(path) + ": the driver listed only some of the values of client name \"" +
                                  Escaped(client) + "\"; a dump would not be whole"};
            // Client names without values are left out, but only after the completeness check, so
            // an empty partial listing still fails.
            if (!listing.values.empty()) blocks.push_back(ClientValues{path, client, std::move(listing.values)});
        }
    }
    // Goes to the error stream because the standard output may be redirected into the dump itself.
    if (byDefinitions)
        std::fprintf(stderr,
                     "attrctl dump: the driver lists no value names; only the values of defined names are in the dump\n");
    for (const ClientValues& block : blocks)
        for (const NamedValue& named : block.values)
            if (named.value->type == ValueType::Other)
                throw ToolFailure{EscapedPath(block.path) + ": value \"" + Escaped(named.name, EscapeRole::Name) +
                                  "\" is a dword or byte, which a value set does not read; a dump would not be whole"};
    PrintDump(invocation, blocks);
    return kExitOk;
}

// Blocks are sent one after another, each as its own update. An exception at a later block ends
// the run without the report, and the updates already sent stay in place.
int RunRestore(Invocation& invocation) {
    if (invocation.operands.size() > 1) throw UsageError{"takes one DUMPFILE, or - (the default) for the standard input"};
    const std::string source = invocation.operands.empty() ? "-" : invocation.operands[0];
    // The client name given here is only the default for values with no client line of their own;
    // with --client x, a block headed "# client: y" is still restored under y.
    const auto blocks = ParseDump(ReadAll(source), source == "-" ? "(standard input)" : EscapedPath(source),
                                  invocation.line.client);

    std::vector<ClientValues> done;
    for (const auto& [block, assignments] : blocks) {
        Session session(block.client);
        TargetFile target(block.path, FileAccess::Write);
        ref<IAttrFile> file = session.OpenFile(target.handle());
        // The block's assignments are gathered in one value set and go to the driver in a single
        // update.
        ref<IAttrValueSet> values = EmptyValueSet(file.get());
        ClientValues written{block.path, block.client, {}};
        for (const Assignment& assignment : assignments) {
            WriteValue(values.get(), assignment);
            written.values.push_back(NamedValue{assignment.name, std::nullopt});
        }
        // Flags of 0 leave out kUpdateRemoveValues, which would make the same update remove the
        // named values.
        SendUpdate(invocation.command, file.get(), values.get(), 0);
        done.push_back(std::move(written));
    }

    // A source with no value lines still succeeds: JSON shows an empty "files" array, and the text
    // form prints nothing.
    if (invocation.line.json) {
        JsonWriter json;
        json.BeginObject().Key("files").BeginArray();
        for (const ClientValues& block : done) {
            json.BeginObject().Member("file", block.path).Member("client", block.client).Key("written").BeginArray();
            for (const NamedValue& named : block.values) json.String(named.name);
            json.EndArray().EndObject();
        }
        json.EndArray().EndObject();
        std::fputs(json.Finish().c_str(), stdout);
        return kExitOk;
    }
    for (const ClientValues& block : done)
        std::printf("%s: %zu value%s written under client name \"%s\"\n", EscapedPath(block.path).c_str(),
                    block.values.size(), block.values.size() == 1 ? "" : "s", Escaped(block.client).c_str());
    return kExitOk;
}

}  // namespace attrctl
