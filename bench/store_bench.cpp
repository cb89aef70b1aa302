// The database path of the Linux value store against raw SQLite doing the
// same work, side by side: Query and Update of 8 values of 6,000 bytes, too
// large for the attributes of an ext4 file (so each is a row the attribute
// refers to), through the driver's request handler, against reading the same
// rows by id in one read transaction and rewriting them in one durable write
// transaction on a database of the same shape (and, to show what the design
// itself asks, the same reads after the 8 attribute reads, and a rewrite as
// new rows replacing the old ones, what a value not yet in a row of its own
// asks); and the same Query on a store
// that also holds 1,000 rows of 60 KB of other files, against the store
// holding nothing else; and what a command over many files does, a device
// handle opened for each file and one listing of its three small values,
// in a store whose database exists against one that has none. Each line is the median of paired runs, the two
// sides one right after the other (paired_runs.h).
#include "paired_runs.h"
#include "wire/key_name.h"
#include "bag/name_bag.h"
#include "wire/protocol.h"
#include "refdriver/driver_flags.h"
#include "refdriver/posix/file_ref.h"
#include "refdriver/posix/posix_driver.h"
#include "refdriver/transaction_id.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace attrclient;
using refdriver::posix::PosixDriver;

constexpr int kValues = 8;
constexpr std::size_t kValueBytes = 6000;
constexpr int kOtherRows = 1000;
constexpr std::size_t kOtherRowBytes = 60 * 1024;
const char16 kClient[] = u"bench";
const char16* const kNames[kValues] = {u"Author", u"Title", u"Revision", u"Checksum",
                                       u"Created", u"Category", u"Rating", u"Origin"};

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "store_bench: %s failed\n", what);
    std::exit(1);
}

std::size_t Length(const char16* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

void SetDword(NameBag& bag, const char16* key, std::uint32_t value) {
    CountedString name = MakeCountedString(key);
    if (bag.SetDword(&name, value) != kOk) Die("SetDword");
}

std::vector<unsigned char> Serialized(NameBag& bag) {
    std::vector<unsigned char> bytes(bag.SerializedSize());
    if (bag.Serialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != kOk) Die("Serialize");
    return bytes;
}

// The request bytes the library sends: identity entries, then the names or values.
std::vector<unsigned char> MakeRequest(int fd, bool update, unsigned char fill) {
    refdriver::FileIdentity identity;
    if (refdriver::posix::FileRef::OwnDescriptor(static_cast<std::uint32_t>(fd)).Identify(&identity) != 0)
        Die("Identify");
    NameBag bag;
    CountedString client = KeyName(protocol::kClientName);
    if (bag.SetString(&client, kClient, static_cast<std::uint32_t>(Length(kClient) * 2)) != kOk) Die("SetString");
    SetDword(bag, protocol::kTxnId, refdriver::TransactionIdOf(identity));
    SetDword(bag, protocol::kFileHandle, static_cast<std::uint32_t>(fd));
    SetDword(bag, update ? protocol::kUpdateFlags : protocol::kQueryFlags, 0);
    if (!update) SetDword(bag, protocol::kNumAttrs, kValues);
    const std::vector<unsigned char> value(kValueBytes, fill);
    for (const char16* key : kNames) {
        CountedString name = MakeCountedString(key);
        const ResultCode set = update ? bag.SetBinary(&name, value.data(), kValueBytes) : bag.SetByte(&name, 1);
        if (set != kOk) Die("Set");
    }
    return Serialized(bag);
}

// A file with its 8 values, in a store of its own.
class StoreFile {
public:
    // In the store `store` names, else in one of its own.
    StoreFile(const std::string& folder, const char* name, const std::string& store = {}) {
        setenv("ATTRCLIENT_STORE", (store.empty() ? folder + "/" + name : store).c_str(), 1);
        fd_ = open((folder + "/" + name + ".data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) Die("open");
        driver_ = std::make_unique<PosixDriver>();
        query_ = MakeRequest(fd_, false, 0);
        updates_[0] = MakeRequest(fd_, true, 1);
        updates_[1] = MakeRequest(fd_, true, 2);
        output_.resize(kValues * (kValueBytes + 64) + 256);
        Update(0);
        if (Query() != 0) Die("first Query");
        // The line is about rows the attributes refer to: a file system that
        // holds these values inline (tmpfs) would measure something else.
        unsigned char content[64];
        if (fgetxattr(fd_, "user.attrclient.bench.Author", content, sizeof content) != 50 || content[0] != 0xFF)
            Die("the values as rows (is the folder on ext4?)");
    }
    ~StoreFile() { close(fd_); }
    int fd() const { return fd_; }

    std::uint32_t Query() {
        std::uint32_t returned = 0;
        return driver_->Handle(protocol::IOCTL_ATTR_QUERY_VALUES, 3, query_.data(),
                               static_cast<std::uint32_t>(query_.size()), output_.data(),
                               static_cast<std::uint32_t>(output_.size()), &returned);
    }
    void Update(int which) {
        std::uint32_t status = 1, returned = 0;
        const auto& input = updates_[which];
        if (driver_->Handle(protocol::IOCTL_ATTR_UPDATE_VALUES, 3, input.data(),
                            static_cast<std::uint32_t>(input.size()), &status, 4, &returned) != 0 ||
            status != 0)
            Die("Update");
    }

private:
    int fd_ = -1;
    std::unique_ptr<PosixDriver> driver_;
    std::vector<unsigned char> query_, updates_[2], output_;
};

// The same rows in a database of the same shape, worked on with SQLite alone.
class RawStore {
public:
    explicit RawStore(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Die("sqlite3_open");
        Exec("PRAGMA journal_mode = WAL");
        Exec("PRAGMA synchronous = FULL");
        // As the store's own connection: deleted rows are not zeroed (SQLite
        // may be built to zero them by default). The table keeps AUTOINCREMENT,
        // SQLite's own way never to give an id twice, which the store keeps
        // without it.
        Exec("PRAGMA secure_delete = OFF");
        Exec("CREATE TABLE held_value (id INTEGER PRIMARY KEY AUTOINCREMENT, volume INTEGER NOT NULL,"
             " file INTEGER NOT NULL, guard INTEGER NOT NULL, client BLOB NOT NULL, name BLOB NOT NULL,"
             " type INTEGER NOT NULL, data BLOB NOT NULL);"
             "CREATE INDEX held_value_of_file ON held_value (volume, file, guard)");
        const std::vector<unsigned char> value(kValueBytes, 1);
        Exec("BEGIN");
        sqlite3_stmt* insert = Prepare(
            "INSERT INTO held_value (volume, file, guard, client, name, type, data) VALUES (1, 2, 3, x'00', ?1, 2, ?2)");
        for (const char16* key : kNames) {
            sqlite3_bind_blob(insert, 1, key, static_cast<int>(Length(key) * 2), SQLITE_STATIC);
            sqlite3_bind_blob(insert, 2, value.data(), kValueBytes, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) Die("insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
        begin_ = Prepare("BEGIN");
        beginWrite_ = Prepare("BEGIN IMMEDIATE");
        commit_ = Prepare("COMMIT");
        select_ = Prepare("SELECT type, data FROM held_value WHERE id = ?1");
        update_ = Prepare("UPDATE held_value SET type = 2, data = ?2 WHERE id = ?1");
        insert_ = Prepare(
            "INSERT INTO held_value (volume, file, guard, client, name, type, data) VALUES (1, 2, 3, x'00', ?1, 2, ?2)");
        delete_ = Prepare("DELETE FROM held_value WHERE id = ?1");
        buffer_.resize(kValueBytes);
    }
    ~RawStore() {
        for (sqlite3_stmt* statement : {begin_, beginWrite_, commit_, select_, update_, insert_, delete_})
            sqlite3_finalize(statement);
        sqlite3_close(db_);
    }

    void Query() {
        Step(begin_);
        for (const sqlite3_int64 row : rows_) {
            sqlite3_bind_int64(select_, 1, row);
            if (sqlite3_step(select_) != SQLITE_ROW) Die("select");
            std::memcpy(buffer_.data(), sqlite3_column_blob(select_, 1),
                        static_cast<std::size_t>(sqlite3_column_bytes(select_, 1)));
            sqlite3_reset(select_);
        }
        Step(commit_);
        benchmark::DoNotOptimize(buffer_.data());
    }
    void Update(unsigned char fill) {
        std::memset(buffer_.data(), fill, kValueBytes);
        Step(beginWrite_);
        for (const sqlite3_int64 row : rows_) {
            sqlite3_bind_int64(update_, 1, row);
            sqlite3_bind_blob(update_, 2, buffer_.data(), kValueBytes, SQLITE_STATIC);
            Step(update_);
        }
        Step(commit_);
    }

    // What a replacement asks of SQLite when its attribute does not refer to
    // its own row: new rows, and the ones they replace deleted. (The bench's
    // values do refer to their own rows, which the store updates in place,
    // so the line that compares with this one reads below 1.)
    void Replace(unsigned char fill) {
        std::memset(buffer_.data(), fill, kValueBytes);
        Step(beginWrite_);
        for (int i = 0; i < kValues; ++i) {
            sqlite3_bind_int64(delete_, 1, rows_[i]);
            Step(delete_);
            sqlite3_bind_blob(insert_, 1, kNames[i], static_cast<int>(Length(kNames[i]) * 2), SQLITE_STATIC);
            sqlite3_bind_blob(insert_, 2, buffer_.data(), kValueBytes, SQLITE_STATIC);
            Step(insert_);
            rows_[i] = sqlite3_last_insert_rowid(db_);
        }
        Step(commit_);
    }

private:
    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sql);
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) Die(sql);
        return statement;
    }
    void Step(sqlite3_stmt* statement) {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) Die("step");
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt *begin_ = nullptr, *beginWrite_ = nullptr, *commit_ = nullptr, *select_ = nullptr,
                 *update_ = nullptr, *insert_ = nullptr, *delete_ = nullptr;
    sqlite3_int64 rows_[kValues] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<unsigned char> buffer_;
};

// Adds rows of 60 KB of files that are not the bench's to a store's database.
void AddOtherFilesRows(const std::string& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) Die("sqlite3_open");
    const std::vector<unsigned char> value(kOtherRowBytes, 7);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO held_value (volume, file, guard, client, name, type, data)"
                       " VALUES (99, ?1, 5, x'6200', x'4200', 2, ?2)",
                       -1, &insert, nullptr);
    for (int i = 0; i < kOtherRows; ++i) {
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_blob(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) Die("insert other rows");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) Die("commit other rows");
    sqlite3_close(db);
}

// A file with three small values (in its attributes), listed through a
// device handle of its own each time, as a command over many files does,
// in a store that has a database (made by a large value of another file) or none.
class HandlePerFile {
public:
    HandlePerFile(const std::string& folder, const char* name, bool withDatabase)
        : store_(folder + "/" + name) {
        setenv("ATTRCLIENT_STORE", store_.c_str(), 1);
        fd_ = open((store_ + ".data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) Die("open");
        refdriver::FileIdentity identity;
        if (refdriver::posix::FileRef::OwnDescriptor(static_cast<std::uint32_t>(fd_)).Identify(&identity) != 0)
            Die("Identify");
        const auto identify = [&](NameBag& bag) {
            CountedString client = KeyName(protocol::kClientName);
            if (bag.SetString(&client, kClient, static_cast<std::uint32_t>(Length(kClient) * 2)) != kOk)
                Die("SetString");
            SetDword(bag, protocol::kTxnId, refdriver::TransactionIdOf(identity));
            SetDword(bag, protocol::kFileHandle, static_cast<std::uint32_t>(fd_));
        };
        NameBag update, bag;
        identify(update);
        identify(bag);
        SetDword(update, protocol::kUpdateFlags, 0);
        for (const char16* key : {u"Author", u"Title", u"Rating"}) {
            CountedString value = MakeCountedString(key);
            if (update.SetBinary(&value, "value", 5) != kOk) Die("SetBinary");
        }
        SetDword(bag, protocol::kQueryFlags, refdriver::kQueryAllValues);
        SetDword(bag, protocol::kNumAttrs, 0);
        query_ = Serialized(bag);
        output_.resize(4096);
        PosixDriver driver;
        const std::vector<unsigned char> input = Serialized(update);
        std::uint32_t status = 1, returned = 0;
        if (driver.Handle(protocol::IOCTL_ATTR_UPDATE_VALUES, 3, input.data(), static_cast<std::uint32_t>(input.size()),
                          &status, 4, &returned) != 0 ||
            status != 0)
            Die("Update of the small values");
        if (withDatabase) StoreFile other(folder, (std::string(name) + "-other").c_str(), store_);
        setenv("ATTRCLIENT_STORE", store_.c_str(), 1);
        if (Run(1), std::filesystem::exists(store_ + "/attrclient.db") != withDatabase) Die("the store's database");
    }
    ~HandlePerFile() { close(fd_); }

    void Run(std::uint64_t n) {
        setenv("ATTRCLIENT_STORE", store_.c_str(), 1);
        for (std::uint64_t i = 0; i < n; ++i) {
            PosixDriver driver;
            std::uint32_t returned = 0;
            if (driver.Handle(protocol::IOCTL_ATTR_QUERY_VALUES, 3, query_.data(),
                              static_cast<std::uint32_t>(query_.size()), output_.data(),
                              static_cast<std::uint32_t>(output_.size()), &returned) != 0)
                Die("Query of all values");
        }
    }

private:
    std::string store_;
    int fd_ = -1;
    std::vector<unsigned char> query_, output_;
};

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/attrclient-store-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) Die("mkdtemp");
        folder = pattern;
        empty = std::make_unique<StoreFile>(folder, "empty");
        full = std::make_unique<StoreFile>(folder, "full");
        AddOtherFilesRows(folder + "/full/attrclient.db");
        raw = std::make_unique<RawStore>(folder + "/raw.db");
        handlesWithDatabase = std::make_unique<HandlePerFile>(folder, "handles-db", true);
        handlesWithout = std::make_unique<HandlePerFile>(folder, "handles-nodb", false);
    }
    ~Fixture() {
        empty.reset();
        full.reset();
        raw.reset();
        handlesWithDatabase.reset();
        handlesWithout.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
    std::unique_ptr<StoreFile> empty, full;
    std::unique_ptr<RawStore> raw;
    std::unique_ptr<HandlePerFile> handlesWithDatabase, handlesWithout;
};

Fixture& Stores() {
    static Fixture fixture;
    return fixture;
}

// What the store cannot do without: one read of each value's attribute,
// which holds the reference, offered room for it.
void ReadReferences(int fd) {
    static const char* const kAttributes[kValues] = {
        "user.attrclient.bench.Author",  "user.attrclient.bench.Title",    "user.attrclient.bench.Revision",
        "user.attrclient.bench.Checksum", "user.attrclient.bench.Created", "user.attrclient.bench.Category",
        "user.attrclient.bench.Rating",  "user.attrclient.bench.Origin"};
    unsigned char reference[64];
    for (const char* name : kAttributes)
        if (fgetxattr(fd, name, reference, sizeof reference) <= 0) Die("fgetxattr");
}

std::vector<attrclient::bench::PairedRatio> Ratios() {
    Fixture& stores = Stores();
    StoreFile& empty = *stores.empty;
    StoreFile& full = *stores.full;
    RawStore& raw = *stores.raw;
    const auto query = [](StoreFile& file) {
        return [&file](std::uint64_t n) {
            for (std::uint64_t i = 0; i < n; ++i)
                if (file.Query() != 0) Die("Query");
        };
    };
    return {
        {"store_query8_held_vs_raw_sqlite", query(empty),
         [&raw](std::uint64_t n) {
             for (std::uint64_t i = 0; i < n; ++i) raw.Query();
         }},
        {"store_query8_held_vs_raw_sqlite_and_attribute_reads", query(empty),
         [&raw, fd = empty.fd()](std::uint64_t n) {
             for (std::uint64_t i = 0; i < n; ++i) {
                 ReadReferences(fd);
                 raw.Query();
             }
         }},
        {"store_query8_among_1000_rows_of_60k_vs_empty_store", query(full), query(empty)},
        {"store_update8_held_vs_raw_sqlite",
         [&empty, which = 0](std::uint64_t n) mutable {
             for (std::uint64_t i = 0; i < n; ++i) empty.Update(which ^= 1);
         },
         [&raw, fill = static_cast<unsigned char>(0)](std::uint64_t n) mutable {
             for (std::uint64_t i = 0; i < n; ++i) raw.Update(++fill);
         }},
        {"store_update8_held_vs_raw_sqlite_insert_and_delete",
         [&empty, which = 0](std::uint64_t n) mutable {
             for (std::uint64_t i = 0; i < n; ++i) empty.Update(which ^= 1);
         },
         [&raw, fill = static_cast<unsigned char>(0)](std::uint64_t n) mutable {
             for (std::uint64_t i = 0; i < n; ++i) raw.Replace(++fill);
         }},
        {"store_handle_per_file_list3_with_database_vs_without",
         [&stores](std::uint64_t n) { stores.handlesWithDatabase->Run(n); },
         [&stores](std::uint64_t n) { stores.handlesWithout->Run(n); }},
    };
}

// --count=WHAT/SIDE:N runs one side of one line N times, untimed, and
// nothing else: for instruction counts (callgrind) and system call counts
// (strace -c) of exactly that work.
[[gnu::noinline]] int CountOnly(const std::vector<attrclient::bench::PairedRatio>& ratios, const std::string& request) {
    const std::size_t slash = request.rfind('/'), colon = request.rfind(':');
    if (slash == std::string::npos || colon == std::string::npos || colon < slash) Die("--count=WHAT/SIDE:N");
    const std::string what = request.substr(0, slash), side = request.substr(slash + 1, colon - slash - 1);
    const std::uint64_t n = std::strtoull(request.c_str() + colon + 1, nullptr, 10);
    for (const auto& ratio : ratios) {
        if (ratio.what != what) continue;
        if (side != "library" && side != "reference") Die("--count side (library or reference)");
        (side == "library" ? ratio.library : ratio.reference)(n);
        return 0;
    }
    Die("--count line");
}

}  // namespace

int main(int argc, char** argv) {
    // Made before any timing, and written out, so that no benchmark runs
    // beside the writeback of the 60 MB of other rows.
    const std::vector<attrclient::bench::PairedRatio> ratios = Ratios();
    sync();
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--count=", 8) == 0) return CountOnly(ratios, argv[i] + 8);
    return attrclient::bench::RunBenchmarksThenRatios(argc, argv, ratios);
}
