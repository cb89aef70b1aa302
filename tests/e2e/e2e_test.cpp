// The library end to end with nothing faked: real files, the reference driver
// in process or as attrdriverd, a real database, and a second process.
#include "e2e_fixture.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

using attrclient::ref;

// Part of the stored attribute's name, user.attrclient.e2e.Title, and repeated as u"e2e" in the
// definitions test, so all three change together.
constexpr char kClient[] = "e2e";

// The peer creates the file when it first sets the values. Values then travel both ways: from the
// peer to this process, and, after the block has closed the session, from here back to the peer.
// Status 3 is the peer's answer for a value that is not there.
TEST_P(EndToEnd, ValuesOneProcessSetsAnotherReads) {
    const std::string file = Path("notes.txt");
    ASSERT_EQ(Peer({"set", file, kClient, "Title=Holiday notes", "Author=Ann"}).status, 0);
    {
        FileSession session;
        ASSERT_EQ(session.Open(file, kClient), ATTR_S_OK);
        ref<IAttrValueSet> values;
        ASSERT_EQ(session.Query({"Title", "Author"}, values), ATTR_S_OK);
        EXPECT_EQ(ReadText(values.get(), "Title"), "Holiday notes");
        EXPECT_EQ(ReadText(values.get(), "Author"), "Ann");
        // Written here, read there.
        ASSERT_EQ(SetText(values.get(), "Title", "Changed here"), ATTR_S_OK);
        ASSERT_EQ(session.Update(values.get()), ATTR_S_OK);
    }
    const Outcome read = Peer({"get", file, kClient, "Title"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, "Changed here\n");
    EXPECT_EQ(Peer({"get", file, "another client", "Title"}).status, 3) << "values belong to their client name";
}

// Stores a text, a number and a large binary, then changes everything around them: the session is
// closed, the driver process, if there is one, replaced and the file renamed. The renamed file
// must still give all three, since a name without a value would make the query answer
// ATTR_S_PARTIAL.
TEST_P(EndToEnd, ValuesSurviveClosingReopeningAndRenaming) {
    const std::string file = Path("before.dat");
    {
        FileSession session;
        ASSERT_EQ(session.Open(file, kClient), ATTR_S_OK);
        ref<IAttrValueSet> values;
        ASSERT_EQ(session.Query({}, values), ATTR_S_OK);
        ASSERT_EQ(SetText(values.get(), "Title", "kept"), ATTR_S_OK);
        ASSERT_EQ(values->SetQword(u"Size", 42), ATTR_S_OK);
        const std::vector<unsigned char> big(60000, 0x5A);
        ASSERT_EQ(values->SetBinary(u"Big", big.data(), static_cast<std::uint32_t>(big.size())), ATTR_S_OK);
        ASSERT_EQ(session.Update(values.get()), ATTR_S_OK);
    }
    RestartDevice();
    const std::string renamed = Path("after.dat");
    ASSERT_EQ(std::rename(file.c_str(), renamed.c_str()), 0);
    FileSession session;
    ASSERT_EQ(session.Open(renamed, kClient), ATTR_S_OK);
    ref<IAttrValueSet> values;
    ASSERT_EQ(session.Query({"Title", "Size", "Big"}, values), ATTR_S_OK);
    EXPECT_EQ(ReadText(values.get(), "Title"), "kept");
    EXPECT_EQ(ReadQword(values.get(), "Size"), 42u);
    EXPECT_EQ(ReadBinary(values.get(), "Big"), std::vector<unsigned char>(60000, 0x5A));
}

TEST_P(EndToEnd, ALargeValueRoundTripsBetweenProcesses) {
    // Far more than the file system keeps beside a file here: it goes to the database.
    const std::string file = Path("large.bin");
    std::vector<unsigned char> bytes(60000);
    // Each byte is its index times 7, modulo 256, so byte 37 is 259 - 256 = 3. Neighbouring bytes
    // differ, so a lost piece is likely to change the checksum.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    {
        FileSession session;
        ASSERT_EQ(session.Open(file, kClient), ATTR_S_OK);
        ref<IAttrValueSet> values;
        ASSERT_EQ(session.Query({}, values), ATTR_S_OK);
        ASSERT_EQ(values->SetBinary(u"Large", bytes.data(), static_cast<std::uint32_t>(bytes.size())), ATTR_S_OK);
        ASSERT_EQ(session.Update(values.get()), ATTR_S_OK);
    }
    // Must stay in step with Checksum in the peer program, down to both constants. Size and
    // checksum are then printed in the peer's format so that the two outputs can be compared as
    // text.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    char expected[64];
    std::snprintf(expected, sizeof expected, "60000 %llx\n", static_cast<unsigned long long>(h));
    const Outcome read = Peer({"bytes", file, kClient, "Large"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, expected);
}

TEST_P(EndToEnd, TheFilesOwnAttributesShowTheValues) {
    struct stat st {};
    if (stat("/usr/bin/getfattr", &st) != 0 && stat("/bin/getfattr", &st) != 0) GTEST_SKIP() << "no getfattr";
    const std::string file = Path("shown.txt");
    ASSERT_EQ(Peer({"set", file, kClient, "Title=Hi"}).status, 0);
    const Outcome shown = RunProgram({"/usr/bin/getfattr", "-d", "-m", "-", "-e", "hex", file});
    ASSERT_EQ(shown.status, 0);
    // The type byte of a string (01), then "Hi" in UTF-16LE.
    EXPECT_NE(shown.out.find("user.attrclient.e2e.Title=0x0148006900"), std::string::npos) << shown.out;
}

TEST_P(EndToEnd, ListingAndRemovingThroughTheDriversFlags) {
    const std::string file = Path("flags.txt");
    ASSERT_EQ(Peer({"set", file, kClient, "A=1", "B=2", "C=3"}).status, 0);
    FileSession session;
    ASSERT_EQ(session.Open(file, kClient), ATTR_S_OK);
    ref<IAttrValueSet> removal;
    ASSERT_EQ(session.Query({}, removal), ATTR_S_OK);
    // The text does not matter here: B holds "2", yet an empty text under its name is enough to
    // remove it.
    ASSERT_EQ(SetText(removal.get(), "B", ""), ATTR_S_OK);
    ASSERT_EQ(session.Update(removal.get(), kUpdateRemoveValues), ATTR_S_OK);
    ref<IAttrValueSet> all;
    // Names only A, but the flag brings in C too, so B's absence from the set shows the removal.
    ASSERT_EQ(session.Query({"A"}, all, kQueryAllValues), ATTR_S_OK);
    EXPECT_EQ(ReadText(all.get(), "A"), "1");
    EXPECT_EQ(ReadText(all.get(), "B"), std::nullopt);
    EXPECT_EQ(ReadText(all.get(), "C"), "3");
    ref<IAttrValueSet> asked;
    EXPECT_EQ(session.Query({"A", "B"}, asked), ATTR_S_PARTIAL) << "B is gone";
}

// Two processes store in turn, then the driver process, where there is one, is restarted, so the
// list has to come from the store. The order Rating, Author, Title is not alphabetical and so
// shows that the order of storing is kept.
TEST_P(EndToEnd, DefinitionsPersistAcrossRuns) {
    ASSERT_EQ(Peer({"define", kClient, "Rating", kClient, "stars"}).status, 0);
    ASSERT_EQ(Define(kClient, "Author", kClient, "who wrote it"), ATTR_S_OK);
    ASSERT_EQ(Peer({"define", kClient, "Title", kClient, "what it is called"}).status, 0);
    RestartDevice();
    const Outcome listed = Peer({"defs", kClient});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "Rating\nAuthor\nTitle\n") << "in the order first stored";

    ref<IAttrClient> client;
    ASSERT_GE(attrclient::create_client(client), 0);
    ref<IAttrCatalog> catalog;
    ASSERT_EQ(client->OpenCatalog(u"e2e", catalog.put()), ATTR_S_OK);
    ref<IAttrDefinition> rating;
    ASSERT_EQ(catalog->OpenDefinition(u"Rating", rating.put()), ATTR_S_OK);
    ref<IAttrString> description;
    ASSERT_EQ(rating->GetDescription(description.put()), ATTR_S_OK);
    EXPECT_EQ(attrclient::to_utf8(description), "stars");
    ref<IAttrDefinition> missing;
    // The literal has its top bit set and is therefore unsigned; the cast makes it the negative
    // number that failures have as a ResultCode.
    EXPECT_EQ(catalog->OpenDefinition(u"Missing", missing.put()), static_cast<ResultCode>(0x80070490));
}

// Whatever the engine can answer, every device answers: here a catalog whose
// enumeration is far larger than any one buffer a host would guess.
TEST_P(EndToEnd, ACatalogOfLargeDefinitionsEnumerates) {
    // 1100 descriptions of 64,000 bytes come to about 70 MB.
    constexpr int kDefinitions = 1100;
    const std::string description(32000, 'd');  // 64 KB of UTF-16
    for (int i = 0; i < kDefinitions; ++i)
        ASSERT_EQ(Define(kClient, "D" + std::to_string(i), kClient, description), ATTR_S_OK) << i;
    std::vector<std::string> names;
    ASSERT_EQ(ListDefinitions(kClient, names), ATTR_S_OK);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kDefinitions));
    EXPECT_EQ(names.front(), "D0");
    // D1099 is last only in the order of storing; sorted as text, D999 would be.
    EXPECT_EQ(names.back(), "D" + std::to_string(kDefinitions - 1));
}

TEST_P(EndToEnd, TwoProcessesUpdatingOneFileLoseNothing) {
    const std::string file = Path("shared.dat");
    // Each process sets its own counter 200 times and adds a value each time,
    // under a client whose attribute names would be too long: every value is
    // a row of the database, which both write at once. (A file's own room
    // takes no new name once full: such writes are refused.)
    constexpr int kUpdates = 200;
    const std::string client(250, 'c');
    const auto hammer = [&](const char* prefix) {
        return RunProgram({ATTR_E2E_PEER, "hammer", file, client, prefix, std::to_string(kUpdates)});
    };
    std::thread other([&] { EXPECT_EQ(hammer("B").status, 0); });
    EXPECT_EQ(hammer("A").status, 0);
    other.join();

    FileSession session;
    ASSERT_EQ(session.Open(file, client), ATTR_S_OK);
    std::vector<std::string> names = {"ACount", "BCount"};
    for (int i = 1; i <= kUpdates; ++i) {
        names.push_back("A" + std::to_string(i));
        names.push_back("B" + std::to_string(i));
    }
    ref<IAttrValueSet> values;
    ASSERT_EQ(session.Query(names, values), ATTR_S_OK) << "every value is there";
    EXPECT_EQ(ReadQword(values.get(), "ACount"), static_cast<std::uint64_t>(kUpdates));
    EXPECT_EQ(ReadQword(values.get(), "BCount"), static_cast<std::uint64_t>(kUpdates));
    for (int i = 1; i <= kUpdates; ++i) {
        const std::uint64_t content = static_cast<std::uint64_t>(i) * 0x0101010101010101ull;
        const std::vector<unsigned char> expected(reinterpret_cast<const unsigned char*>(&content),
                                                  reinterpret_cast<const unsigned char*>(&content) + 8);
        EXPECT_EQ(ReadBinary(values.get(), "A" + std::to_string(i)), expected) << i;
        EXPECT_EQ(ReadBinary(values.get(), "B" + std::to_string(i)), expected) << i;
    }
    ref<IAttrValueSet> all;
    ASSERT_EQ(session.Query({"x"}, all, kQueryAllValues), ATTR_S_OK);
}

INSTANTIATE_TEST_SUITE_P(Devices, EndToEnd,
                         ::testing::Values(Device::Builtin, Device::Daemon, Device::ActivatedDaemon), DeviceName);

// Clients by the thousand in one process, as a server that holds a client per
// open document would: the POSIX stand-in keeps any number of device handles,
// and when the process's limit of descriptors stops an open the result says so.
class ManyClients : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    }
    void TearDown() override {
        setrlimit(RLIMIT_NOFILE, &saved_);
        EndToEnd::TearDown();
    }
    rlimit saved_{};
};

TEST_P(ManyClients, TenThousandLiveClientsEachWithAnOpenFile) {
    // Two descriptors a client (the file's duplicate, the device) and one
    // caller's file shared by all: 10,000 clients where the process may open
    // 20,000 descriptors and more, as many as its hard limit leaves room for
    // where that is lower (a machine without the right to raise it).
    rlimit wide = saved_;
    if (wide.rlim_max == RLIM_INFINITY || wide.rlim_max > 40000) wide.rlim_max = 40000;
    wide.rlim_cur = wide.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &wide), 0);
    const int clients = static_cast<int>(std::min<rlim_t>(10000, (wide.rlim_cur - 64) / 2));
    if (clients < 2048) GTEST_SKIP() << "the descriptor limit leaves room for " << clients << " clients only";
    const int fd = open(Path("shared.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct Opened {
        ref<IAttrClient> client;
        ref<IAttrFile> file;
    };
    std::vector<Opened> sessions(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        ASSERT_GE(attrclient::create_client(sessions[i].client), 0);
        ASSERT_EQ(sessions[i].client->OpenFile(u"many", reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd)),
                                               sessions[i].file.put()),
                  ATTR_S_OK)
            << "client " << i;
    }
    // Every one of them still reaches the driver through its own handle.
    const attr_char16* name = u"N";
    for (int i = 0; i < clients; i += 997) {
        ref<IAttrValueSet> values;
        ASSERT_GE(sessions[i].file->Query(1, &name, 0, values.put()), 0) << "client " << i;
        ASSERT_EQ(SetText(values.get(), "N", std::to_string(i)), ATTR_S_OK);
        ASSERT_EQ(sessions[i].file->Update(values.get(), 0), ATTR_S_OK) << "client " << i;
        ASSERT_EQ(sessions[(i + 1) % clients].file->Query(1, &name, 0, values.put()), ATTR_S_OK);
        EXPECT_EQ(ReadText(values.get(), "N"), std::to_string(i)) << "read by the next client";
    }
    sessions.clear();
    close(fd);
}

TEST_P(ManyClients, TheDescriptorLimitIsReportedAsSuch) {
    const std::string file = Path("limit.txt");
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Room for the descriptors open now and a few more, then clients until
    // one fails: it must be the limit, not memory.
    const int probe = dup(fd);
    ASSERT_GE(probe, 0);
    close(probe);
    rlimit narrow = saved_;
    narrow.rlim_cur = static_cast<rlim_t>(probe) + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &narrow), 0);
    std::vector<ref<IAttrClient>> clients;
    std::vector<ref<IAttrFile>> files;
    ResultCode failed = ATTR_S_OK;
    for (int i = 0; i < 64 && failed >= 0; ++i) {
        ref<IAttrClient> client;
        ASSERT_GE(attrclient::create_client(client), 0);
        ref<IAttrFile> opened;
        failed = client->OpenFile(u"many", reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd)), opened.put());
        clients.push_back(std::move(client));
        if (failed >= 0) files.push_back(std::move(opened));
    }
    EXPECT_EQ(static_cast<std::uint32_t>(failed), 0x80070004u) << "ERROR_TOO_MANY_OPEN_FILES";
    files.clear();
    clients.clear();
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Devices, ManyClients, ::testing::Values(Device::Builtin), DeviceName);

// What attrdriverd must check itself, whatever its client checked already.
class DriverProcess : public EndToEnd {
protected:
    // A raw connection opened with `access`; the driver's answer to the open.
    int Connect(std::uint32_t access, std::uint32_t* answer) {
        // A connection starts with a 4-byte access mask going out and a 4-byte answer coming back,
        // 0 for accepted. The caller closes the descriptor.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Path("driver.sock").c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(write(fd, &access, 4), 4);
        EXPECT_EQ(read(fd, answer, 4), 4);
        return fd;
    }
    // One call: the error the driver answers with.
    static std::uint32_t Call(int fd, std::uint32_t code, const std::vector<unsigned char>& input) {
        // A call is three 32-bit words, the code, the input size and the room for output, followed
        // by the input itself.
        const std::uint32_t header[3] = {code, static_cast<std::uint32_t>(input.size()), 4};
        EXPECT_EQ(write(fd, header, sizeof header), static_cast<ssize_t>(sizeof header));
        if (!input.empty()) {
            EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        }
        // The answer is an error and the number of bytes that follow. The starting value keeps a
        // failed read from passing for 0, success.
        std::uint32_t answer[2] = {0xFFFFFFFF, 0};
        EXPECT_EQ(read(fd, answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
        // What follows must be read even though nobody looks at it, or the next call on the
        // connection would take it for its answer.
        std::vector<unsigned char> rest(answer[1]);
        if (!rest.empty()) {
            EXPECT_EQ(read(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        }
        return answer[0];
    }
};

TEST_P(DriverProcess, RefusesWriteCodesOnAReadOnlyConnection) {
    std::uint32_t opened = 0xFFFFFFFF;
    const int fd = Connect(1, &opened);
    ASSERT_EQ(opened, 0u);
    const std::vector<unsigned char> emptyBag = {'n', 'b', 'a', 'g', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Call(fd, 0x22A008, emptyBag), 5u) << "update";
    EXPECT_EQ(Call(fd, 0x22A014, emptyBag), 5u) << "store definition";
    // The input is 3 bytes long. Getting 87 and not 5 shows that the code passed the access check,
    // and that the connection outlived the two refusals.
    EXPECT_EQ(Call(fd, 0x226000, {1, 0, 0}), 87u) << "a read code still goes through to be answered";
    close(fd);
    std::uint32_t refused = 0;
    close(Connect(7, &refused));
    EXPECT_EQ(refused, 87u) << "an access mask of unknown bits";
}

// Only the plain daemon: these tests need a socket to write to, which the in-process driver does
// not have.
INSTANTIATE_TEST_SUITE_P(Devices, DriverProcess, ::testing::Values(Device::Daemon), DeviceName);

}  // namespace
}  // namespace e2e
