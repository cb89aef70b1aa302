#include "test_accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace test_accounts {
namespace {

int ExitStatusOf(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Runs a command and gives its exit status; its output goes nowhere.
int RunQuietly(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid < 0 ? -1 : ExitStatusOf(pid);
}

// useradd and userdel take a lock on the account files, which tests running
// at the same time contend for.
int RunAccountCommand(const std::vector<std::string>& args) {
    int status = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
        status = RunQuietly(args);
        // 1: cannot lock the files; 10: cannot update the group file.
        if (status != 1 && status != 10) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
}


TestUser::TestUser(const std::string& suffix, const std::string& groups) {
    name_ = "attrt" + std::to_string(getpid()) + suffix;
    std::vector<std::string> args = {"useradd", "--create-home", "--shell", "/bin/sh"};
    if (!groups.empty()) {
        args.push_back("--groups");
        args.push_back(groups);
    }
    args.push_back(name_);
    // Left by an earlier test program of the same pid that was killed.
    if (getpwnam(name_.c_str()) != nullptr) RunAccountCommand({"userdel", "--remove", "--force", name_});
    if (RunAccountCommand(args) != 0) return;
    made_ = true;
    const passwd* entry = getpwnam(name_.c_str());
    if (entry == nullptr) return;
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    home_ = entry->pw_dir;
}

TestUser::~TestUser() {
    if (made_) RunAccountCommand({"userdel", "--remove", "--force", name_});
}

TestGroups::TestGroups(const std::string& suffix, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = "attrt" + std::to_string(getpid()) + suffix + std::to_string(i);
        // Left by an earlier test program of the same pid that was killed.
        if (getgrnam(name.c_str()) != nullptr) RunAccountCommand({"groupdel", name});
        if (RunAccountCommand({"groupadd", name}) != 0) return;
        names_.push_back(name);
    }
    made_ = true;
}

TestGroups::~TestGroups() {
    for (const std::string& name : names_) RunAccountCommand({"groupdel", name});
}

std::string TestGroups::List() const {
    std::string list;
    for (const std::string& name : names_) list += (list.empty() ? "" : ",") + name;
    return list;
}

gid_t TestGroups::gid(int i) const {
    const group* entry = getgrnam(name(i).c_str());
    return entry != nullptr ? entry->gr_gid : static_cast<gid_t>(-1);
}

}  // namespace test_accounts
