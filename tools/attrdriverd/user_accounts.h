// What each user's connections may hold of the daemon, so that no user
// starves another: connections (a share of them kept for root and the
// daemon's own user), and memory: replies kept for a retry, inputs being
// read and answers being sent, per user and for the process. Kept replies
// may take at most half of either bound, so that answers always have room.
#pragma once

#include "refdriver/charged_block.h"

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>

namespace attrdriverd {

struct AccountLimits {
    std::size_t maxConnections = 1024;
    std::size_t maxConnectionsPerUser = 256;  // root and the daemon's own user: no bound of their own
    std::size_t maxMemory = std::size_t{512} << 20;
    std::size_t maxMemoryPerUser = std::size_t{256} << 20;
    std::size_t maxKeptPerConnection = std::size_t{128} << 20;

    // Connections only root and the daemon's own user may have: one in 32.
    std::size_t ReservedConnections() const { return maxConnections / 32; }
};

class UserAccounts {
public:
    struct Account;

    // `ownUid`: the daemon's user, which shares root's reserve.
    UserAccounts(const AccountLimits& limits, uid_t ownUid) : limits_(limits), ownUid_(ownUid) {}
    ~UserAccounts();
    UserAccounts(const UserAccounts&) = delete;
    UserAccounts& operator=(const UserAccounts&) = delete;

    // Counts a new connection of `uid`, or refuses it (null) with *why
    // saying which bound it met.
    Account* Admit(uid_t uid, const char** why);
    void Leave(Account* account);

    // Counts `bytes` more held by `account` (`kept`: for a retry), or refuses
    // them when a bound would be passed.
    bool Take(Account* account, std::size_t bytes, bool kept);
    // As much of `wanted` as the bounds allow, but not less than `least`
    // (0 when not even that may be had); counted as not kept.
    std::size_t TakeUpTo(Account* account, std::size_t wanted, std::size_t least);
    void Give(Account* account, std::size_t bytes, bool kept);

    const AccountLimits& limits() const { return limits_; }

private:
    bool Privileged(uid_t uid) const { return uid == 0 || uid == ownUid_; }
    std::size_t Room(const Account& account, bool kept) const;

    AccountLimits limits_;
    uid_t ownUid_;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    Account* first_ = nullptr;
    std::size_t connections_ = 0;
    std::size_t bytes_ = 0;
    std::size_t keptBytes_ = 0;
};

// One connection's share: the engine's budget for what it keeps (bounded
// per connection as well), and the room for its inputs and answers.
class ConnectionMemory final : public attrclient::refdriver::IMemoryBudget {
public:
    ConnectionMemory(UserAccounts& accounts, UserAccounts::Account* account)
        : accounts_(accounts), account_(account) {}
    ~ConnectionMemory();
    ConnectionMemory(const ConnectionMemory&) = delete;
    ConnectionMemory& operator=(const ConnectionMemory&) = delete;

    bool Take(std::size_t bytes) override;
    void Give(std::size_t bytes) override;

    bool TakeForCall(std::size_t bytes);
    std::size_t TakeForCallUpTo(std::size_t wanted, std::size_t least);
    void GiveForCall(std::size_t bytes);

private:
    UserAccounts& accounts_;
    UserAccounts::Account* account_;
    std::size_t kept_ = 0;
    std::size_t forCalls_ = 0;
};

}  // namespace attrdriverd
