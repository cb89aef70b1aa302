// find: the files beneath the operands whose values satisfy --where EXPR.
// One query per file, of the names the expression and --print need. With
// -j N the files are examined by N worker processes, each with a client of
// its own, handed batches of the walk by as many threads of this one; the
// output is in the order of the walk whatever N is (ordered_batches.h). A
// file that cannot be read is reported and passed over, and makes the exit
// status 1.
#include "commands.h"
#include "escaping.h"
#include "failures.h"
#include "json_writer.h"
#include "message_channel.h"
#include "name_list.h"
#include "ordered_batches.h"
#include "report.h"
#include "session.h"
#include "tree_walk.h"
#include "value_access.h"
#include "value_output.h"
#include "where_expression.h"

#include <attrclient/attrclient.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace attrctl {
namespace {

enum class OutputForm { Lines, NulSeparated, Json };

struct FindSettings {
    WhereExpression where;
    std::vector<std::string> names;       // what each query asks for: the expression's names, then --print's
    std::vector<std::size_t> shownNames;  // indices into names: --print's, or with --json every one
    OutputForm form = OutputForm::Lines;
    bool numbersAsStrings = false;
    std::size_t workers = 1;
};

// One piece of the walk, in its order: an entry to examine, or a folder the
// walk could not read.
struct WalkItem {
    WalkEntry entry;
    std::string failure;  // non-empty: the folder's reason
};

struct FindBatch {
    std::vector<WalkItem> items;
    std::string output;                 // lines, or NUL-separated paths
    std::vector<std::string> elements;  // --json: the elements of the "files" array
    std::string errors;  // lines for the standard error
    bool failed = false;
};

// Batches small enough that a few per worker in flight cost little memory,
// large enough that handing them over costs nothing next to their queries.
constexpr std::size_t kBatchSize = 256;

std::vector<std::string> PrintNames(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::size_t length = comma == std::string::npos ? std::string::npos : comma - start;
        const std::string_view written = std::string_view(list).substr(start, length);
        names.push_back(CheckedValueName(written, "--print"));
        if (comma == std::string::npos) return names;
        start = comma + 1;
    }
}

std::size_t WorkerCount(const CommandLine& line) {
    if (const std::string* jobs = line.Value("jobs")) return static_cast<std::size_t>(ParseNumber(*jobs, "-j", 1024));
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

FindSettings ReadSettings(const Invocation& invocation) {
    const CommandLine& line = invocation.line;
    const std::string* where = line.Value("where");
    if (where == nullptr) throw UsageError{"needs --where EXPR"};
    if (invocation.operands.empty()) throw UsageError{"needs at least one PATH"};
    FindSettings settings;
    try {
        settings.where = WhereExpression::Parse(*where);
    } catch (const WhereSyntaxError& error) {
        throw UsageError{DescribeWhereError(*where, error)};
    }
    settings.names = settings.where.names();
    if (const std::string* print = line.Value("print")) {
        for (std::string& name : PrintNames(*print)) {
            std::size_t index = 0;
            while (index < settings.names.size() && settings.names[index] != name) ++index;
            if (index == settings.names.size()) settings.names.push_back(std::move(name));
            settings.shownNames.push_back(index);
        }
    }
    const bool nul = line.Has("null");
    if (nul && (line.json || line.Has("print"))) throw UsageError{"-0 prints bare paths: not with --json or --print"};
    settings.form = nul ? OutputForm::NulSeparated : line.json ? OutputForm::Json : OutputForm::Lines;
    if (settings.form == OutputForm::Json && !line.Has("print"))
        for (std::size_t i = 0; i < settings.names.size(); ++i) settings.shownNames.push_back(i);
    settings.numbersAsStrings = line.jsonStrings;
    settings.workers = WorkerCount(line);
    if (settings.workers == 0) throw UsageError{"-j: at least 1"};
    return settings;
}

// Each line of a document indented by `depth` levels, for its place in the
// streamed array.
std::string Indented(const std::string& document, std::size_t depth) {
    const std::string indent(depth * 2, ' ');
    std::string out = indent;
    for (std::size_t i = 0; i < document.size(); ++i) {
        out += document[i];
        if (document[i] == '\n' && i + 1 < document.size()) out += indent;
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class Examiner {
public:
    Examiner(const FindSettings& settings, const std::string& client)
        : settings_(settings), session_(client), names_(settings.names), values_(settings.names.size()) {}

    void Run(FindBatch& batch) {
        for (const WalkItem& item : batch.items) {
            if (!item.failure.empty())
                Fail(batch, item.entry.Path(), "cannot read the folder: " + item.failure);
            else
                Examine(item.entry, batch);
        }
        batch.items.clear();
    }

private:
    void Examine(const WalkEntry& entry, FindBatch& batch) {
        bool owned = true;
        const int descriptor = entry.Open(&owned);
        if (descriptor < 0) {
            Fail(batch, entry.Path(), std::string("cannot open: ") + std::strerror(errno));
            return;
        }
        struct Closer {
            int descriptor;
            bool owned;
            ~Closer() {
                if (owned) close(descriptor);
            }
        } closer{descriptor, owned};
        try {
            const attrclient::ref<IAttrFile> file =
                session_.OpenFile(reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(descriptor)));
            attrclient::ref<IAttrValueSet> values;
            // 1 (partial) is the driver's word that some names are absent.
            Check(file->QueryStrict(names_.count(), names_.data(), 0, values.put()), "Query");
            for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = ReadValue(values.get(), names_.data()[i]);
            if (settings_.where.Matches(values_)) Print(entry.Path(), batch);
        } catch (const CallFailed& failure) {
            Fail(batch, entry.Path(), failure.call + " failed: " + DescribeResult(failure.code));
        }
    }

    // The values shown beside a path, those the file holds (copies: a name
    // may be shown twice).
    std::vector<NamedValue> Shown() const {
        std::vector<NamedValue> shown;
        for (const std::size_t index : settings_.shownNames)
            if (values_[index]) shown.push_back(NamedValue{settings_.names[index], values_[index]});
        return shown;
    }

    void Print(const std::string& path, FindBatch& batch) {
        switch (settings_.form) {
            case OutputForm::NulSeparated:
                batch.output += path;
                batch.output += '\0';
                return;
            case OutputForm::Lines:
                batch.output += EscapedPath(path);
                for (const NamedValue& named : Shown()) {
                    batch.output += '\t';
                    batch.output += ValueLine(named);
                }
                batch.output += '\n';
                return;
            case OutputForm::Json: {
                JsonWriter json;
                json.BeginObject().Member("file", path).Key("values").BeginArray();
                for (const NamedValue& named : Shown()) JsonValue(json, named, settings_.numbersAsStrings);
                json.EndArray().EndObject();
                batch.elements.push_back(Indented(json.Finish(), 2));
                return;
            }
        }
    }

    void Fail(FindBatch& batch, const std::string& path, const std::string& message) {
        batch.failed = true;
        batch.errors += "attrctl find: " + EscapedPath(path) + ": " + message + "\n";
        if (settings_.form != OutputForm::Json) return;
        JsonWriter json;
        json.BeginObject().Member("file", path).Member("error", message).EndObject();
        batch.elements.push_back(Indented(json.Finish(), 2));
    }

    const FindSettings& settings_;
    Session session_;
    const NameList names_;  // in UTF-16 once, for every query
    std::vector<std::optional<TypedValue>> values_;
};

// Worker processes rather than threads: the threads of one process share
// one table of descriptors, whose lock every open, duplicate and close of a
// file takes, and with a few threads that lock, not the files, sets the pace.

constexpr int kFolderFlags = O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOCTTY | O_NONBLOCK;

std::string EncodeItems(const std::vector<WalkItem>& items) {
    MessageWriter message;
    message.Number(static_cast<std::uint32_t>(items.size()));
    for (const WalkItem& item : items) {
        const WalkEntry& entry = item.entry;
        message.Number(entry.folder ? 1 : 0).Bytes(entry.folder ? entry.folder->path() : std::string());
        message.Bytes(entry.name).Bytes(item.failure);
    }
    return message.payload();
}

// The items again, in a worker: a folder is opened once for its entries
// that come one after the other, by the path the walk opened it by.
bool DecodeItems(const std::string& payload, std::shared_ptr<const OpenFolder>& folder, std::vector<WalkItem>& items) {
    MessageReader message(payload);
    std::uint32_t count = 0;
    if (!message.Number(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t inFolder = 0;
        std::string path;
        WalkItem item;
        if (!message.Number(inFolder) || !message.Bytes(path) || !message.Bytes(item.entry.name) ||
            !message.Bytes(item.failure))
            return false;
        if (inFolder != 0) {
            if (!folder || folder->path() != path) {
                const int descriptor = open(path.c_str(), kFolderFlags);
                if (descriptor < 0 && item.failure.empty()) item.failure = std::strerror(errno);
                folder = std::make_shared<const OpenFolder>(descriptor, path);
            }
            if (folder->descriptor() < 0 && item.failure.empty()) item.failure = "it is gone";
            item.entry.folder = folder;
        }
        items.push_back(std::move(item));
    }
    return true;
}

std::string EncodeAnswer(const FindBatch& batch) {
    MessageWriter message;
    message.Number(batch.failed ? 1 : 0).Bytes(batch.output).Bytes(batch.errors);
    message.Number(static_cast<std::uint32_t>(batch.elements.size()));
    for (const std::string& element : batch.elements) message.Bytes(element);
    return message.payload();
}

bool DecodeAnswer(const std::string& payload, FindBatch& batch) {
    MessageReader message(payload);
    std::uint32_t failed = 0;
    std::uint32_t count = 0;
    if (!message.Number(failed) || !message.Bytes(batch.output) || !message.Bytes(batch.errors) ||
        !message.Number(count))
        return false;
    batch.failed = failed != 0;
    batch.elements.resize(count);
    for (std::string& element : batch.elements)
        if (!message.Bytes(element)) return false;
    return true;
}

// The life of a worker process: its client, or the failure to make one,
// told first; then an answer for each batch until the stream ends.
[[noreturn]] void ServeWorker(const FindSettings& settings, const std::string& client, int socket) {
    int status = 0;
    try {
        std::unique_ptr<Examiner> examiner;
        MessageWriter hello;
        try {
            examiner = std::make_unique<Examiner>(settings, client);
            hello.Number(0);
        } catch (const CallFailed& failure) {
            hello.Number(1).Bytes(failure.call).Number(static_cast<std::uint32_t>(failure.code));
        }
        if (SendMessage(socket, hello.payload()) && examiner) {
            std::shared_ptr<const OpenFolder> folder;
            std::string request;
            while (ReceiveMessage(socket, request)) {
                FindBatch batch;
                if (!DecodeItems(request, folder, batch.items)) {
                    status = 1;
                    break;
                }
                examiner->Run(batch);
                if (!SendMessage(socket, EncodeAnswer(batch))) break;
            }
        }
    } catch (...) {
        status = 1;
    }
    // Not exit: the buffers and the handlers at exit are the parent's.
    _exit(status);
}

class WorkerProcess {
public:
    WorkerProcess(int socket, pid_t pid) : socket_(socket), pid_(pid) {}
    ~WorkerProcess() {
        close(socket_);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Throws CallFailed when the worker could not make its client.
    void AwaitClient() {
        std::string answer;
        std::uint32_t failed = 0;
        MessageReader message(answer);
        if (!ReceiveMessage(socket_, answer)) throw ToolFailure{"a worker process ended before it began"};
        message = MessageReader(answer);
        if (!message.Number(failed)) throw ToolFailure{"a worker process answered nonsense"};
        if (failed == 0) return;
        CallFailed failure{"", 0};
        std::uint32_t code = 0;
        message.Bytes(failure.call);
        message.Number(code);
        failure.code = static_cast<ResultCode>(code);
        throw failure;
    }

    void Run(FindBatch& batch) {
        std::string answer;
        const std::size_t count = batch.items.size();
        if (!SendMessage(socket_, EncodeItems(batch.items)) || !ReceiveMessage(socket_, answer) ||
            !DecodeAnswer(answer, batch)) {
            batch.failed = true;
            batch.errors += "attrctl find: a worker process ended; " + std::to_string(count) +
                            " files and folders of the walk were not examined\n";
        }
        batch.items.clear();
    }

private:
    int socket_;
    pid_t pid_;
};

std::vector<std::unique_ptr<WorkerProcess>> StartWorkers(const FindSettings& settings, const std::string& client) {
    // What the buffers hold would be written again by every worker.
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<std::unique_ptr<WorkerProcess>> workers;
    std::vector<int> ours;  // this side of every pair, for each later worker to close
    for (std::size_t i = 0; i < settings.workers; ++i) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw ToolFailure{std::string("cannot make a worker process: ") + std::strerror(errno)};
        const pid_t pid = fork();
        if (pid < 0) {
            close(pair[0]);
            close(pair[1]);
            throw ToolFailure{std::string("cannot make a worker process: ") + std::strerror(errno)};
        }
        if (pid == 0) {
            // A worker that held another's stream open would keep it from its end.
            close(pair[0]);
            for (const int socket : ours) close(socket);
            ServeWorker(settings, client, pair[1]);
        }
        close(pair[1]);
        ours.push_back(pair[0]);
        workers.push_back(std::make_unique<WorkerProcess>(pair[0], pid));
    }
    // Every client is made before the walk: a driver that cannot be reached
    // is one failure, not one per file.
    for (const std::unique_ptr<WorkerProcess>& worker : workers) worker->AwaitClient();
    return workers;
}

// Writes the batches as they finish, and the frame of the JSON document.
class Printer {
public:
    Printer(const FindSettings& settings, const std::string& client) : json_(settings.form == OutputForm::Json) {
        if (json_) std::printf("{\n  \"client\": %s,\n  \"files\": [", JsonQuoted(client).c_str());
    }

    void Write(FindBatch& batch) {
        failed_ = failed_ || batch.failed;
        std::fwrite(batch.errors.data(), 1, batch.errors.size(), stderr);
        std::fwrite(batch.output.data(), 1, batch.output.size(), stdout);
        for (const std::string& element : batch.elements) {
            std::fputs(any_ ? ",\n" : "\n", stdout);
            std::fputs(element.c_str(), stdout);
            any_ = true;
        }
    }

    int Finish() {
        if (json_) std::fputs(any_ ? "\n  ]\n}\n" : "]\n}\n", stdout);
        std::fflush(stdout);
        return failed_ ? kExitFailed : kExitOk;
    }

private:
    bool json_;
    bool any_ = false;
    bool failed_ = false;
};

}  // namespace

int RunFind(Invocation& invocation) {
    const FindSettings settings = ReadSettings(invocation);
    const std::string& client = invocation.line.client;
    // One worker examines the files here; more are processes of their own,
    // started before any thread is.
    std::unique_ptr<Examiner> examiner;
    std::vector<std::unique_ptr<WorkerProcess>> workers;
    if (settings.workers == 1)
        examiner = std::make_unique<Examiner>(settings, client);
    else
        workers = StartWorkers(settings, client);
    Printer printer(settings, client);

    std::unique_ptr<OrderedBatches<FindBatch>> pool;
    if (!workers.empty())
        pool = std::make_unique<OrderedBatches<FindBatch>>(
            workers.size(), workers.size() * 2 + 2,
            [&](std::size_t worker, FindBatch& batch) { workers[worker]->Run(batch); },
            [&](FindBatch& batch) { printer.Write(batch); });

    FindBatch batch;
    const auto submit = [&] {
        if (pool) {
            pool->Submit(std::move(batch));
        } else {
            examiner->Run(batch);
            printer.Write(batch);
        }
        batch = FindBatch{};
        batch.items.reserve(kBatchSize);
    };
    const auto add = [&](WalkItem item) {
        batch.items.push_back(std::move(item));
        if (batch.items.size() == kBatchSize) submit();
    };
    const WalkCallbacks callbacks{
        [&](WalkEntry&& entry) { add(WalkItem{std::move(entry), std::string()}); },
        [&](const std::string& path, const std::string& reason) { add(WalkItem{WalkEntry{nullptr, path}, reason}); },
    };
    for (const std::string& operand : invocation.operands) WalkTree(operand, callbacks);
    if (!batch.items.empty()) submit();
    if (pool) pool->Drain();
    pool.reset();
    return printer.Finish();
}

}  // namespace attrctl
