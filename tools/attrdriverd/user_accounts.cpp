#include "user_accounts.h"

#include <new>

namespace attrdriverd {

struct UserAccounts::Account {
    uid_t uid = 0;
    std::size_t connections = 0;
    std::size_t bytes = 0;
    std::size_t keptBytes = 0;
    Account* next = nullptr;
    Account* previous = nullptr;
};

namespace {

// Pthread's mutex, held for a scope; std::mutex may throw.
class Locked {
public:
    explicit Locked(pthread_mutex_t& lock) : lock_(lock) { pthread_mutex_lock(&lock_); }
    ~Locked() { pthread_mutex_unlock(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pthread_mutex_t& lock_;
};

std::size_t Left(std::size_t bound, std::size_t held) { return held < bound ? bound - held : 0; }

}  // namespace

UserAccounts::~UserAccounts() {
    while (first_ != nullptr) {
        Account* next = first_->next;
        delete first_;
        first_ = next;
    }
    pthread_mutex_destroy(&lock_);
}

UserAccounts::Account* UserAccounts::Admit(uid_t uid, const char** why) {
    Locked locked(lock_);
    const bool privileged = Privileged(uid);
    const std::size_t open = privileged ? limits_.maxConnections : limits_.maxConnections - limits_.ReservedConnections();
    if (connections_ >= open) {
        *why = privileged ? "the most connections are served already" : "only root's reserve of connections is left";
        return nullptr;
    }
    Account* account = first_;
    while (account != nullptr && account->uid != uid) account = account->next;
    if (account != nullptr && !privileged && account->connections >= limits_.maxConnectionsPerUser) {
        *why = "its user has the most connections a user may have";
        return nullptr;
    }
    if (account == nullptr) {
        account = new (std::nothrow) Account;
        if (account == nullptr) {
            *why = "no memory";
            return nullptr;
        }
        account->uid = uid;
        account->next = first_;
        if (first_ != nullptr) first_->previous = account;
        first_ = account;
    }
    ++account->connections;
    ++connections_;
    return account;
}

void UserAccounts::Leave(Account* account) {
    Locked locked(lock_);
    --connections_;
    if (--account->connections != 0) return;
    // Whatever its connections held they gave back before leaving.
    if (account->previous != nullptr) account->previous->next = account->next;
    else first_ = account->next;
    if (account->next != nullptr) account->next->previous = account->previous;
    delete account;
}

std::size_t UserAccounts::Room(const Account& account, bool kept) const {
    std::size_t room = Left(limits_.maxMemoryPerUser, account.bytes);
    const std::size_t total = Left(limits_.maxMemory, bytes_);
    if (total < room) room = total;
    if (kept) {
        const std::size_t user = Left(limits_.maxMemoryPerUser / 2, account.keptBytes);
        const std::size_t all = Left(limits_.maxMemory / 2, keptBytes_);
        if (user < room) room = user;
        if (all < room) room = all;
    }
    return room;
}

bool UserAccounts::Take(Account* account, std::size_t bytes, bool kept) {
    Locked locked(lock_);
    if (bytes > Room(*account, kept)) return false;
    account->bytes += bytes;
    bytes_ += bytes;
    if (kept) {
        account->keptBytes += bytes;
        keptBytes_ += bytes;
    }
    return true;
}

std::size_t UserAccounts::TakeUpTo(Account* account, std::size_t wanted, std::size_t least) {
    Locked locked(lock_);
    std::size_t bytes = Room(*account, false);
    if (bytes > wanted) bytes = wanted;
    if (bytes < least) return 0;
    account->bytes += bytes;
    bytes_ += bytes;
    return bytes;
}

void UserAccounts::Give(Account* account, std::size_t bytes, bool kept) {
    Locked locked(lock_);
    account->bytes -= bytes;
    bytes_ -= bytes;
    if (kept) {
        account->keptBytes -= bytes;
        keptBytes_ -= bytes;
    }
}

ConnectionMemory::~ConnectionMemory() {
    // Only what an early end of the connection left behind.
    if (kept_ != 0) accounts_.Give(account_, kept_, true);
    if (forCalls_ != 0) accounts_.Give(account_, forCalls_, false);
}

bool ConnectionMemory::Take(std::size_t bytes) {
    if (bytes > Left(accounts_.limits().maxKeptPerConnection, kept_)) return false;
    if (!accounts_.Take(account_, bytes, true)) return false;
    kept_ += bytes;
    return true;
}

void ConnectionMemory::Give(std::size_t bytes) {
    kept_ -= bytes;
    accounts_.Give(account_, bytes, true);
}

bool ConnectionMemory::TakeForCall(std::size_t bytes) {
    if (!accounts_.Take(account_, bytes, false)) return false;
    forCalls_ += bytes;
    return true;
}

std::size_t ConnectionMemory::TakeForCallUpTo(std::size_t wanted, std::size_t least) {
    const std::size_t bytes = accounts_.TakeUpTo(account_, wanted, least);
    forCalls_ += bytes;
    return bytes;
}

void ConnectionMemory::GiveForCall(std::size_t bytes) {
    forCalls_ -= bytes;
    accounts_.Give(account_, bytes, false);
}

}  // namespace attrdriverd
