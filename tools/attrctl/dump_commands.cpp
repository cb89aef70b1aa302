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
#include "report.h"
#include "session.h"
#include "target_file.h"
#include "value_access.h"
#include "value_listing.h"
#include "value_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace attrctl {
namespace {

using attrclient::ref;

struct ClientValues {
    std::string path;
    std::string client;
    std::vector<NamedValue> values;
    std::vector<Unreadable> unreadable;
    std::optional<FileError> error;  // the file (under this client name) was not read or written
};

// The trailing space belongs to both prefixes, so "# file:x" is an ordinary comment to ParseDump.
// PrintDump spells the same texts out in its format strings, and the two must change together.
constexpr std::string_view kFileLine = "# file: ";
constexpr std::string_view kClientLine = "# client: ";

void PrintDump(const Invocation& invocation, const std::vector<ClientValues>& blocks, bool whole) {
    if (invocation.line.json) {
        JsonWriter json;
        json.BeginObject().Member("whole", whole).Key("files").BeginArray();
        for (const ClientValues& block : blocks) {
            json.BeginObject().Member("file", block.path);
            if (block.error) {
                JsonFileError(json, *block.error);
                json.EndObject();
                continue;
            }
            json.Member("client", block.client).Key("values").BeginArray();
            for (const NamedValue& named : block.values) JsonValue(json, named, invocation.line.jsonStrings);
            json.EndArray();
            if (!block.unreadable.empty()) {
                json.Key("unreadable").BeginArray();
                for (const Unreadable& value : block.unreadable)
                    json.BeginObject().Member("name", value.name).Member("code", HexCode(value.code)).Member(
                        "reason", DescribeResult(value.code)).EndObject();
                json.EndArray();
            }
            json.EndObject();
        }
        json.EndArray().EndObject();
        std::fputs(json.Finish().c_str(), stdout);
        return;
    }
    const std::string* lastPath = nullptr;
    for (const ClientValues& block : blocks) {
        if (block.error) continue;
        if (lastPath == nullptr || *lastPath != block.path) {
            if (lastPath != nullptr) std::fputc('\n', stdout);
            std::fputs("# file: ", stdout);
            std::fputs(EscapedPath(block.path).c_str(), stdout);
            std::fputc('\n', stdout);
            lastPath = &block.path;
        }
        std::fputs("# client: ", stdout);
        std::fputs(Escaped(block.client).c_str(), stdout);
        std::fputc('\n', stdout);
        for (const NamedValue& named : block.values) {
            std::fputs(ValueLine(named).c_str(), stdout);
            std::fputc('\n', stdout);
        }
    }
}

std::string ReadAll(const std::string& path) {
    std::FILE* stream = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (stream == nullptr) throw ToolFailure{"cannot read " + EscapedPath(path) + ": " + std::strerror(errno)};
    std::string text;
    // A file's size known, the text is not grown (and copied) as it comes.
    if (stream != stdin && std::fseek(stream, 0, SEEK_END) == 0) {
        const long size = std::ftell(stream);
        if (size > 0) text.reserve(static_cast<std::size_t>(size));
        std::rewind(stream);
    }
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(stream) != 0;
    if (stream != stdin) std::fclose(stream);
    if (failed) throw ToolFailure{"cannot read " + EscapedPath(path)};
    return text;
}

// Whether `name` is among the block's names so far; a block of many names
// gets an index when it outgrows a search.
class BlockNames {
public:
    bool Add(const std::vector<Assignment>& block, const std::string& name) {
        if (index_.empty() && block.size() < kSearched) {
            for (const Assignment& assignment : block)
                if (assignment.name == name) return false;
            return true;
        }
        if (index_.empty())
            for (const Assignment& assignment : block) index_.insert(assignment.name);
        return index_.insert(name).second;
    }

private:
    static constexpr std::size_t kSearched = 16;
    std::set<std::string> index_;
};

// The values of one file under one client name, as a dump gives them.
struct DumpBlock {
    std::string path;
    std::string client;
    std::vector<Assignment> assignments;
};

// At most the number of blocks of a dump: each begins after a "#" line.
std::size_t MostBlocks(const std::string& text) {
    std::size_t count = 1;
    for (std::size_t at = text.find("\n#"); at != std::string::npos; at = text.find("\n#", at + 2)) ++count;
    return count;
}

// The dump's blocks in their order, each (file, client name) once; every
// line is checked before anything is opened. Held small and without
// regrowth: all of a dump of a tree is held before it is written, and each
// page it touches costs a fault.
std::vector<DumpBlock> ParseDump(const std::string& text, const std::string& source, const std::string& defaultClient) {
    std::vector<DumpBlock> blocks;
    std::vector<BlockNames> blockNames;
    blocks.reserve(MostBlocks(text));
    std::string path;
    std::string client = defaultClient;
    bool haveFile = false;
    ValueSources sources;
    sources.files = false;
    std::map<std::pair<std::string, std::string>, std::size_t> index;  // (path, client) to its block
    // The block of the lines since the last "# file:" or "# client:" line,
    // looked up once for all of them.
    constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
    std::size_t current = kNoBlock;
    std::size_t number = 0;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            if (line.empty()) continue;
            if (line.substr(0, kFileLine.size()) == kFileLine) {
                path = UnescapedPath(line.substr(kFileLine.size()), "the path");
                if (path.empty()) throw UsageError{"an empty path"};
                client = defaultClient;
                haveFile = true;
                current = kNoBlock;
                continue;
            }
            if (line.substr(0, kClientLine.size()) == kClientLine) {
                client = Unescaped(line.substr(kClientLine.size()), "the client name");
                current = kNoBlock;
                continue;
            }
            if (line[0] == '#') continue;
            if (!haveFile) throw UsageError{"a value before the first \"# file: PATH\" line"};
            Assignment assignment = ParseAssignment(line, sources);
            if (current == kNoBlock) {
                // Found by an index, not a search: a dump of a tree has a block per file.
                const auto [found, added] = index.try_emplace({path, client}, blocks.size());
                if (added) {
                    blocks.push_back(DumpBlock{path, client, {}});
                    blockNames.emplace_back();
                }
                current = found->second;
            }
            std::vector<Assignment>& values = blocks[current].assignments;
            if (!blockNames[current].Add(values, assignment.name))
                throw UsageError{"\"" + Escaped(assignment.name, EscapeRole::Name) + "\" given twice for one file and client name"};
            values.push_back(std::move(assignment));
        } catch (const UsageError& error) {
            throw ToolFailure{source + ":" + std::to_string(number) + ": " + error.message + "; nothing was restored"};
        }
    }
    return blocks;
}

}  // namespace

int RunDump(Invocation& invocation) {
    if (invocation.operands.empty()) throw UsageError{"needs at least one FILE"};
    const FileList paths = ExpandFiles(invocation.command, invocation.operands, invocation.line.Has("recursive"));
    Session session(invocation.line.client);
    std::vector<ClientValues> blocks;
    bool byDefinitions = false;
    std::size_t failedFiles = 0;
    for (const std::string& path : paths.files) {
        bool fileFailed = false;
        std::vector<std::string> clients;
        std::optional<TargetFile> target;
        const auto opened = ForFile(invocation.command, path, [&] {
            target.emplace(path, FileAccess::Read);
            clients = ClientNamesToRead(invocation.line, target->handle());
        });
        if (opened) {
            blocks.push_back(ClientValues{path, {}, {}, {}, opened});
            ++failedFiles;
            continue;
        }
        for (const std::string& client : clients) {
            ClientValues block{path, client, {}, {}, {}};
            block.error = ForFile(invocation.command, path, [&] {
                ref<IAttrFile> file = session.OpenFile(client, target->handle());
                ValueListing listing = ListValues(file.get(), session, client);
                byDefinitions = byDefinitions || listing.byDefinitions;
                if (!listing.complete)
                    throw ToolFailure{"the driver listed only some of the values of client name \"" + Escaped(client) + "\""};
                for (NamedValue& named : listing.values) {
                    // A dword or byte cannot be read, so it cannot be restored either.
                    if (named.value->type == ValueType::Other)
                        ReportFileProblem(invocation.command, path,
                                          "value \"" + Escaped(named.name, EscapeRole::Name) +
                                              "\" is a dword or byte, which a value set does not read; left out");
                    else
                        block.values.push_back(std::move(named));
                }
                if (block.values.size() != listing.values.size()) fileFailed = true;
                block.unreadable = std::move(listing.unreadable);
            });
            for (const Unreadable& value : block.unreadable) WarnUnreadable(invocation.command, path, value);
            if (block.error || !block.unreadable.empty()) fileFailed = true;
            if (block.error || !block.values.empty() || !block.unreadable.empty()) blocks.push_back(std::move(block));
        }
        if (fileFailed) ++failedFiles;
    }
    if (byDefinitions)
        std::fprintf(stderr,
                     "attrctl dump: the driver lists no value names; only the values of defined names are in the dump\n");
    const bool whole = failedFiles == 0 && paths.complete;
    PrintDump(invocation, blocks, whole);
    if (whole) return kExitOk;
    std::fflush(stdout);
    std::fprintf(stderr, "attrctl dump: the dump is not whole: %s\n",
                 failedFiles == 0 ? "a folder could not be read (named above)"
                                  : (std::to_string(failedFiles) + " of " + std::to_string(paths.files.size()) +
                                     " files are missing values or were not read (named above)")
                                        .c_str());
    return kExitFailed;
}

int RunRestore(Invocation& invocation) {
    if (invocation.operands.size() > 1) throw UsageError{"takes one DUMPFILE, or - (the default) for the standard input"};
    const std::string source = invocation.operands.empty() ? "-" : invocation.operands[0];
    // The whole dump is checked, every value's limits too, before a file is opened.
    const auto blocks = ParseDump(ReadAll(source), source == "-" ? "(standard input)" : EscapedPath(source),
                                  invocation.line.client);

    Session session(invocation.line.client);
    const bool asJson = invocation.line.json;
    std::vector<ClientValues> done;  // for --json, which prints at the end
    // Most blocks of a dump are under one client name: escaped once.
    const std::string* lastClient = nullptr;
    std::string escapedClient;
    int status = kExitOk;
    for (const DumpBlock& block : blocks) {
        const std::vector<Assignment>& assignments = block.assignments;
        const std::optional<FileError> error = ForFile(invocation.command, block.path, [&] {
            TargetFile target(block.path, FileAccess::Write);
            ref<IAttrFile> file = session.OpenFile(block.client, target.handle());
            ref<IAttrValueSet> values = EmptyValueSet(file.get());
            for (const Assignment& assignment : assignments) WriteValue(values.get(), assignment);
            SendUpdate(invocation.command, file.get(), values.get(), 0);
        });
        if (error) {
            status = kExitFailed;
        } else if (!asJson) {
            // Each file's line as it is written, so that an interrupted
            // restore shows how far it came.
            if (lastClient == nullptr || *lastClient != block.client) {
                escapedClient = Escaped(block.client);
                lastClient = &block.client;
            }
            std::printf("%s: %zu value%s written under client name \"%s\"\n", EscapedPath(block.path).c_str(),
                        assignments.size(), assignments.size() == 1 ? "" : "s", escapedClient.c_str());
        }
        if (!asJson) continue;
        ClientValues written{block.path, block.client, {}, {}, error};
        if (!error)
            for (const Assignment& assignment : assignments)
                written.values.push_back(NamedValue{assignment.name, std::nullopt});
        done.push_back(std::move(written));
    }

    if (asJson) {
        JsonWriter json;
        json.BeginObject().Key("files").BeginArray();
        for (const ClientValues& block : done) {
            json.BeginObject().Member("file", block.path).Member("client", block.client);
            if (block.error) {
                JsonFileError(json, *block.error);
            } else {
                json.Key("written").BeginArray();
                for (const NamedValue& named : block.values) json.String(named.name);
                json.EndArray();
            }
            json.EndObject();
        }
        json.EndArray().EndObject();
        std::fputs(json.Finish().c_str(), stdout);
    }
    return status;
}

}  // namespace attrctl
