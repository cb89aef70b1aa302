// Real accounts for the tests that need a second user: made with useradd or
// groupadd for one test, named after the test program, removed however the
// test ends. They need root; POSIX only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_accounts {

// Runs a command and gives its exit status (-1 when it did not exit); its
// output goes nowhere.
int RunQuietly(const std::vector<std::string>& args);

// useradd, userdel, groupadd or groupdel, tried again while another test
// holds the lock on the account files.
int RunAccountCommand(const std::vector<std::string>& args);

// An unprivileged account made for one test with useradd, removed with
// userdel (and its home with it) however the test ends.
class TestUser {
public:
    // `groups`: supplementary groups to put it in, by name.
    explicit TestUser(const std::string& suffix, const std::string& groups = "");
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool made() const { return made_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    const std::string& home() const { return home_; }

private:
    std::string name_;
    std::string home_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

// Groups made for one test with groupadd (named after the test program and
// `suffix`, numbered from 0), removed with groupdel however the test ends.
// Accounts put in them must go first.
class TestGroups {
public:
    TestGroups(const std::string& suffix, int count);
    ~TestGroups();
    TestGroups(const TestGroups&) = delete;
    TestGroups& operator=(const TestGroups&) = delete;

    bool made() const { return made_; }
    // Every name, separated by commas, as useradd --groups takes them.
    std::string List() const;
    const std::string& name(int i) const { return names_[static_cast<std::size_t>(i)]; }
    gid_t gid(int i) const;

private:
    std::vector<std::string> names_;
    bool made_ = false;
};

}  // namespace test_accounts
