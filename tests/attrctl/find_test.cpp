// attrctl find end to end: the built tool over a generated tree, through the
// builtin device. As root the tool runs as an unprivileged user made for the
// test, so that a file without read permission is one it cannot open.
#include "test_accounts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

using test_accounts::RunQuietly;
using test_accounts::TestUser;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

class FindTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/attrctl-find-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = new std::string(pattern);
        chmod(work_->c_str(), 0755);
        const std::string store = *work_ + "/store";
        fs::create_directory(store);
        chmod(store.c_str(), 0777);
        const std::string counts = *work_ + "/counts";
        fs::create_directory(counts);
        chmod(counts.c_str(), 0777);
        setenv("ATTRCLIENT_STORE", store.c_str(), 1);
        unsetenv("ATTRCLIENT_DEVICE");
        unsetenv("ATTRCLIENT_TRACE");
        if (geteuid() == 0) user_ = new TestUser("f");
        MakeTree();
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(*work_, ignored);
        delete work_;
        delete user_;
        user_ = nullptr;
    }

    void SetUp() override {
        if (user_ != nullptr && (!user_->made() || user_->uid() == 0)) GTEST_SKIP() << "no test user could be made";
    }

    static std::string Tree() { return *work_ + "/tree"; }

    static void Set(const std::string& relative, const std::vector<std::string>& values) {
        std::vector<std::string> args = {ATTR_ATTRCTL, "set", Tree() + "/" + relative};
        args.insert(args.end(), values.begin(), values.end());
        ASSERT_EQ(RunQuietly(args), 0) << relative;
    }

    static void Write(const std::string& relative) { std::ofstream(Tree() + "/" + relative) << "content\n"; }

    // The copy of a file with its attributes, as cp --preserve=xattr makes it.
    static void CopyWithAttributes(const std::string& from, const std::string& to) {
        fs::copy_file(Tree() + "/" + from, Tree() + "/" + to);
        const std::string source = Tree() + "/" + from;
        const std::string target = Tree() + "/" + to;
        char names[4096];
        const ssize_t length = listxattr(source.c_str(), names, sizeof names);
        ASSERT_GT(length, 0);
        for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
            char value[4096];
            const ssize_t size = getxattr(source.c_str(), name, value, sizeof value);
            ASSERT_GE(size, 0);
            ASSERT_EQ(setxattr(target.c_str(), name, value, static_cast<std::size_t>(size), 0), 0);
        }
    }

    static void MakeTree() {
        fs::create_directories(Tree() + "/a/b");
        for (const char* file : {"report.txt", "plain.txt", "a/memo.txt", "a/b/deep.txt", "a/b/wrong.txt",
                                 "a/secret.txt", "new\nline.txt"})
            Write(file);
        Set("report.txt", {"pages=u64:42", "title=Report"});
        Set("a", {"title=text:Reports folder"});
        Set("a/memo.txt", {"pages=u64:7", "title=Memo"});
        Set("a/b/deep.txt", {"pages=u64:50", "title=Review"});
        Set("a/b/wrong.txt", {"pages=text:50"});
        Set("a/secret.txt", {"pages=u64:99"});
        Set("new\nline.txt", {"pages=u64:41"});
        CopyWithAttributes("a/b/deep.txt", "a/copy.txt");
        chmod((Tree() + "/a/secret.txt").c_str(), 0);
        fs::create_symlink("../report.txt", Tree() + "/a/link.txt");
    }

    // attrctl with the arguments, as the test user when there is one.
    static Outcome Attrctl(std::vector<std::string> args) {
        args.insert(args.begin(), ATTR_ATTRCTL);
        const std::string out = *work_ + "/out.txt";
        const std::string err = *work_ + "/err.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            if (user_ != nullptr && (initgroups(user_->name().c_str(), user_->gid()) != 0 ||
                                     setgid(user_->gid()) != 0 || setuid(user_->uid()) != 0))
                _exit(126);
            // A coverage build's program writes its counts beside its objects,
            // where the test user may not write, and says so on stderr.
            if (user_ != nullptr) setenv("GCOV_PREFIX", (*work_ + "/counts").c_str(), 1);
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        Outcome outcome;
        outcome.status = WaitFor(pid);
        outcome.out = ReadAll(out);
        outcome.err = ReadAll(err);
        return outcome;
    }

    // The paths of the output, relative to the tree, sorted.
    static std::vector<std::string> Relative(const std::vector<std::string>& paths) {
        std::vector<std::string> relative;
        for (const std::string& path : paths)
            relative.push_back(path.rfind(Tree() + "/", 0) == 0 ? path.substr(Tree().size() + 1) : path);
        return Sorted(relative);
    }

    static std::string* work_;
    static TestUser* user_;
};

std::string* FindTest::work_ = nullptr;
TestUser* FindTest::user_ = nullptr;

const std::vector<std::string> kOverForty = {"a/b/deep.txt", "a/copy.txt", "new\\nline.txt", "report.txt"};

TEST_F(FindTest, PrintsTheMatchingPathsEscapedAndGoesOnPastAnUnreadableFile) {
    const Outcome found = Attrctl({"find", Tree(), "--where", "pages > 40"});
    EXPECT_EQ(found.status, 1) << found.err;
    EXPECT_EQ(Relative(Split(found.out, '\n')), kOverForty);
    // The one failure names its file; nothing else is reported.
    EXPECT_EQ(found.err, "attrctl find: " + Tree() + "/a/secret.txt: cannot open: Permission denied\n");
}

TEST_F(FindTest, NulSeparatedPathsAreRaw) {
    const Outcome found = Attrctl({"find", "-0", Tree(), "--where", "pages > 40"});
    EXPECT_EQ(found.status, 1);
    EXPECT_EQ(Relative(Split(found.out, '\0')),
              (std::vector<std::string>{"a/b/deep.txt", "a/copy.txt", "new\nline.txt", "report.txt"}));
}

TEST_F(FindTest, JsonHasTheMatchesWithTheirValuesAndTheFailures) {
    const Outcome found = Attrctl({"find", "--json", Tree(), "--where", "pages > 40 and title ~ \"Re*\""});
    EXPECT_EQ(found.status, 1);
    const std::string& json = found.out;
    std::vector<std::string> files;
    for (std::size_t at = json.find("\"file\": \""); at != std::string::npos; at = json.find("\"file\": \"", at + 1)) {
        const std::size_t start = at + 9;
        files.push_back(json.substr(start, json.find('"', start) - start));
    }
    EXPECT_EQ(Relative(files), (std::vector<std::string>{"a/b/deep.txt", "a/copy.txt", "a/secret.txt", "report.txt"}));
    EXPECT_NE(json.find("\"error\": \"cannot open: Permission denied\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"value\": \"Review\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"value\": 50"), std::string::npos) << json;
    EXPECT_EQ(json.rfind("{\n  \"client\": \"attrctl\",\n  \"files\": [\n", 0), 0u) << json;
    EXPECT_EQ(json.substr(json.size() - 7), "\n  ]\n}\n");
}

TEST_F(FindTest, PrintShowsValuesBesideThePath) {
    const Outcome found = Attrctl({"find", Tree() + "/a/b", "--where", "pages", "--print", "title,pages,title"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(Sorted(Split(found.out, '\n')),
              (std::vector<std::string>{Tree() + "/a/b/deep.txt\ttitle=text:Review\tpages=u64:50\ttitle=text:Review",
                                        Tree() + "/a/b/wrong.txt\tpages=text:50"}));
}

TEST_F(FindTest, ExitStatusIsZeroWhenEveryFileWasReadMatchOrNot) {
    struct {
        std::string where;
        std::vector<std::string> expected;
    } const cases[] = {
        {"pages = 50", {"a/b/deep.txt"}},
        {"pages = \"50\"", {"a/b/wrong.txt"}},
        {"pages = 1", {}},
        {"not pages", {"a/b"}},
    };
    for (const auto& c : cases) {
        const Outcome found = Attrctl({"find", Tree() + "/a/b", "--where", c.where});
        EXPECT_EQ(found.status, 0) << c.where << ": " << found.err;
        EXPECT_EQ(Relative(Split(found.out, '\n')), c.expected) << c.where;
        EXPECT_EQ(found.err, "") << c.where;
    }
}

TEST_F(FindTest, LinksAreNotFollowedBeneathAFolderButAreWhenNamed) {
    const Outcome beneath = Attrctl({"find", Tree() + "/a", "--where", "title = \"Report\""});
    EXPECT_EQ(Split(beneath.out, '\n'), std::vector<std::string>{});
    const Outcome named = Attrctl({"find", Tree() + "/a/link.txt", "--where", "title = \"Report\""});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, Tree() + "/a/link.txt\n");
}

TEST_F(FindTest, OutputIsInTheSameOrderForAnyNumberOfWorkers) {
    const Outcome one = Attrctl({"find", "-j", "1", Tree(), "--where", "pages or title"});
    for (const char* jobs : {"2", "5"}) {
        const Outcome several = Attrctl({"find", "-j", jobs, Tree(), "--where", "pages or title"});
        EXPECT_EQ(several.out, one.out) << "-j " << jobs;
        EXPECT_EQ(several.err, one.err) << "-j " << jobs;
        EXPECT_EQ(several.status, one.status);
    }
    EXPECT_EQ(Split(one.out, '\n').size(), 7u) << one.out;
}

TEST_F(FindTest, WrongCommandLinesAreRefusedWithStatusTwo) {
    struct {
        std::vector<std::string> args;
        std::string message;
    } const cases[] = {
        {{"find", Tree(), "--where", "pages > "},
         "attrctl find: --where: expected a literal after \">\", not the end (at character 9)\n"
         "  pages > \n          ^\n"},
        {{"find", Tree()}, "attrctl find: needs --where EXPR\n"},
        {{"find", "--where", "pages"}, "attrctl find: needs at least one PATH\n"},
        {{"find", "-0", "--json", Tree(), "--where", "pages"}, "attrctl find: -0 prints bare paths"},
        {{"find", "--print", "$x", Tree(), "--where", "pages"}, "attrctl find: --print: \"$x\" is no value name"},
        {{"find", "-j", "0", Tree(), "--where", "pages"}, "attrctl find: -j: at least 1"},
    };
    for (const auto& c : cases) {
        const Outcome refused = Attrctl(c.args);
        EXPECT_EQ(refused.status, 2) << c.message;
        EXPECT_EQ(refused.err.rfind(c.message, 0), 0u) << refused.err;
    }
}

}  // namespace
