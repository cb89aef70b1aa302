// The engine over the Linux stores on real files in a folder of /tmp (ext4
// here: about 4 KB of attributes per file, so larger values go to the
// database), with helpers to update and query a file and to look at what the
// store left behind: raw attributes, database rows, integrity.
#pragma once

#if !defined(_WIN32)

#include "refdriver/posix/database.h"
#include "refdriver/posix/database_definition_store.h"
#include "refdriver/posix/file_ref.h"
#include "refdriver/posix/xattr_value_store.h"
#include "refdriver/transaction_id.h"
#include "refdriver_engine_fixture.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace attrclient::refdriver::testing {

namespace fs = std::filesystem;

// The transaction id the store gives the file, as the library has it from
// opening the file (the store's identity, whose guard on an overlay comes
// from the overlay's handle of the file).
inline std::uint32_t TransactionOfDescriptor(int fd) {
    posix::Database unopened;
    posix::XattrValueStore store(nullptr, unopened);
    FileIdentity identity;
    EXPECT_EQ(store.Identify(static_cast<std::uint32_t>(fd), &identity), StoreStatus::Ok);
    return TransactionIdOf(identity);
}

// Updates and queries of a file by its descriptor, as the library sends
// them, made on the driver Self::driver() gives: the engine over the Linux
// stores, or the whole driver around it.
template <typename Self>
class DescriptorCalls {
public:
    Answer Call(std::uint32_t code, const Bytes& input, std::uint32_t offered) {
        return CallDriver(static_cast<Self&>(*this).driver(), code, input, offered, kReadWrite, 0);
    }

    Answer UpdateAnswer(int fd, Request& request, std::uint32_t flags = 0, std::u16string_view client = u"tests") {
        request.String(u"$ClientName", client).Dword(u"$FileHandle", static_cast<std::uint32_t>(fd));
        request.Dword(u"$TxnId", TransactionOfDescriptor(fd)).Dword(u"$UpdateFlags", flags);
        return Call(protocol::IOCTL_ATTR_UPDATE_VALUES, request.bytes(), 4);
    }
    // The update's status, or 0xDEADBEEF when the call itself failed.
    static std::uint32_t StatusOf(const Answer& answer) {
        std::uint32_t status = 0xDEADBEEF;
        if (answer.error == 0 && answer.bytes.size() == 4) std::memcpy(&status, answer.bytes.data(), 4);
        return status;
    }
    std::uint32_t Update(int fd, Request& request, std::uint32_t flags = 0, std::u16string_view client = u"tests") {
        return StatusOf(UpdateAnswer(fd, request, flags, client));
    }
    std::uint32_t Remove(int fd, std::u16string_view name, std::u16string_view client = u"tests") {
        Request request;
        request.Binary(name, {});
        return Update(fd, request, kUpdateRemoveValues, client);
    }

    ReplyBag Query(int fd, const std::vector<std::u16string_view>& names, std::uint32_t flags = 0,
                   std::u16string_view client = u"tests") {
        Request request;
        request.String(u"$ClientName", client).Dword(u"$TxnId", TransactionOfDescriptor(fd));
        request.Dword(u"$FileHandle", static_cast<std::uint32_t>(fd)).Dword(u"$QueryFlags", flags);
        request.Dword(u"$NumAttrs", static_cast<std::uint32_t>(names.size()));
        for (auto name : names) request.Byte(name, 1);
        Answer answer = Call(protocol::IOCTL_ATTR_QUERY_VALUES, request.bytes(), 2048);
        if (answer.error == kErrorMoreData) {
            std::uint32_t needed = 0;
            std::memcpy(&needed, answer.bytes.data(), 4);
            answer = Call(protocol::IOCTL_ATTR_QUERY_VALUES, request.bytes(), needed);
        }
        EXPECT_EQ(answer.error, 0u);
        return ReplyBag(answer.bytes);
    }

    // One binary value as a fresh read finds it: its bytes, or "absent", or
    // the status when the query said something else.
    std::string ReadBinary(int fd, std::u16string_view name) {
        ReplyBag reply = Query(fd, {name});
        if (reply.status() == kStatusSomeAbsent) return "absent";
        if (reply.status() != kStatusSuccess) return "status " + std::to_string(reply.status());
        const Bytes bytes = reply.Binary(name);
        return std::string(bytes.begin(), bytes.end());
    }
};

// One engine over its own connection to the store ATTRCLIENT_STORE names
// when it first opens the database.
class LinuxDriver : public DescriptorCalls<LinuxDriver> {
public:
    posix::XattrValueStore& values() { return values_; }

private:
    friend DescriptorCalls<LinuxDriver>;
    Engine& driver() { return engine_; }

    posix::Database database_;
    posix::XattrValueStore values_{nullptr, database_};
    posix::DatabaseDefinitionStore definitions_{database_, geteuid()};
    Engine engine_{values_, definitions_};
};

// A folder of /tmp, removed with everything in it at the end of the test.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/attrclient-store-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    int Open(const std::string& name) const {
        const int fd = open((path_ / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        return fd;
    }

private:
    fs::path path_;
};

// The attribute's raw content, or "absent".
inline std::string RawAttribute(int fd, const char* name) {
    std::string buffer(70000, '\0');
    const ssize_t n = fgetxattr(fd, name, buffer.data(), buffer.size());
    return n < 0 ? "absent" : buffer.substr(0, static_cast<std::size_t>(n));
}

// A statement's single number over the store's database; -1 when there is none.
inline long long StoreNumber(const fs::path& store, const char* sql) {
    const fs::path path = store / "attrclient.db";
    if (!fs::exists(path)) return -1;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    const long long number = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return number;
}

// Rows of values in the store, held and keyed; -1 when there is no database.
inline long long ValueRows(const fs::path& store) {
    return StoreNumber(store, "SELECT (SELECT count(*) FROM held_value) + (SELECT count(*) FROM keyed_value)");
}

inline std::string IntegrityOf(const fs::path& store) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((store / "attrclient.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    sqlite3_stmt* statement = nullptr;
    std::string result = "no answer";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

// Fills the file's attribute room with small attributes of other names,
// then frees just enough of it for an attribute `name` of `bytes` bytes: no
// larger attribute (a reference to a row) fits beside what is left.
inline bool FillAttributeRoomBut(int fd, const char* name, std::size_t bytes) {
    int made = 0;
    while (made < 4096 && fsetxattr(fd, ("user.f" + std::to_string(made)).c_str(), "1", 1, XATTR_CREATE) == 0)
        ++made;
    if (made == 4096) return false;
    const std::string probe(bytes, 'p');
    while (made > 0 && fsetxattr(fd, name, probe.data(), probe.size(), XATTR_CREATE) != 0)
        fremovexattr(fd, ("user.f" + std::to_string(--made)).c_str());
    return made > 0 && fremovexattr(fd, name) == 0;
}

// A shell command's exit status, its output dropped.
inline int RunCommand(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An 8 MB ext4 image mounted on a folder, unmounted at the end whatever happens.
class SmallVolume {
public:
    explicit SmallVolume(const fs::path& folder) : image_(folder / "volume.img"), mount_(folder / "volume") {
        fs::create_directories(mount_);
        mounted_ = RunCommand("dd if=/dev/zero of=" + image_.string() + " bs=1M count=8") == 0 &&
                   RunCommand("mkfs.ext4 -q -F " + image_.string()) == 0 &&
                   RunCommand("mount -o loop " + image_.string() + " " + mount_.string()) == 0;
    }
    ~SmallVolume() {
        // A loop device mounted by `mount -o loop` is detached with the unmount.
        if (mounted_) RunCommand("umount " + mount_.string());
    }
    bool mounted() const { return mounted_; }
    bool RemountReadOnly() { return RunCommand("mount -o remount,ro " + mount_.string()) == 0; }
    const fs::path& path() const { return mount_; }

private:
    fs::path image_, mount_;
    bool mounted_ = false;
};

// Bytes of a value that say which write made it: `size` bytes of `tag`.
inline Bytes Tagged(std::size_t size, unsigned char tag) { return Bytes(size, tag); }
inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A count of rounds for the long tests, smaller where ATTRCLIENT_TEST_ROUNDS
// says so (the suite under valgrind).
inline int RoundsOr(int rounds) {
    const char* setting = std::getenv("ATTRCLIENT_TEST_ROUNDS");
    return setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : rounds;
}

}  // namespace attrclient::refdriver::testing

#endif
