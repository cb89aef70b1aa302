// The daemon's accounts alone: which connections are admitted, and what
// memory a user's connections may hold.
#include "user_accounts.h"

#include <gtest/gtest.h>

#include <vector>

namespace attrdriverd {
namespace {

constexpr uid_t kOwn = 500;

AccountLimits Small() {
    AccountLimits limits;
    limits.maxConnections = 64;  // two of them kept for root and the daemon's user
    limits.maxConnectionsPerUser = 40;
    limits.maxMemory = 1000;
    limits.maxMemoryPerUser = 600;
    limits.maxKeptPerConnection = 200;
    return limits;
}

TEST(UserAccounts, AdmitsUpToEachBoundAndKeepsRootsReserve) {
    UserAccounts accounts(Small(), kOwn);
    std::vector<UserAccounts::Account*> held;
    const char* why = nullptr;
    for (int i = 0; i < 40; ++i) held.push_back(accounts.Admit(1001, &why));
    for (auto* account : held) ASSERT_NE(account, nullptr);
    EXPECT_EQ(accounts.Admit(1001, &why), nullptr) << "past the user's bound";
    for (int i = 0; i < 22; ++i) held.push_back(accounts.Admit(1002, &why));
    for (auto* account : held) ASSERT_NE(account, nullptr);
    EXPECT_EQ(accounts.Admit(1003, &why), nullptr) << "only the reserve is left";
    UserAccounts::Account* root = accounts.Admit(0, &why);
    UserAccounts::Account* own = accounts.Admit(kOwn, &why);
    EXPECT_NE(root, nullptr);
    EXPECT_NE(own, nullptr);
    EXPECT_EQ(accounts.Admit(0, &why), nullptr) << "and nothing past the cap";
    accounts.Leave(root);
    accounts.Leave(own);
    accounts.Leave(held.front());
    held.front() = accounts.Admit(1001, &why);
    ASSERT_NE(held.front(), nullptr) << "a connection that left makes room";
    for (auto* account : held) accounts.Leave(account);
    UserAccounts::Account* later = accounts.Admit(1003, &why);
    EXPECT_NE(later, nullptr);
    if (later != nullptr) accounts.Leave(later);
}

TEST(UserAccounts, KeptRepliesTakeAtMostHalfAndAnswersTheRest) {
    UserAccounts accounts(Small(), kOwn);
    const char* why = nullptr;
    UserAccounts::Account* user = accounts.Admit(1001, &why);
    UserAccounts::Account* other = accounts.Admit(1002, &why);
    ASSERT_NE(user, nullptr);
    ASSERT_NE(other, nullptr);
    {
        ConnectionMemory first(accounts, user), second(accounts, user);
        EXPECT_TRUE(first.Take(200));
        EXPECT_FALSE(first.Take(1)) << "past what one connection keeps";
        EXPECT_TRUE(second.Take(100));
        EXPECT_FALSE(second.Take(1)) << "past half of the user's memory";
        EXPECT_TRUE(second.TakeForCall(250));
        EXPECT_EQ(second.TakeForCallUpTo(500, 10), 50u) << "what is left of the user's";
        EXPECT_EQ(second.TakeForCallUpTo(500, 1), 0u);
        ConnectionMemory others(accounts, other), othersToo(accounts, other);
        EXPECT_TRUE(others.Take(150));
        EXPECT_FALSE(othersToo.Take(51)) << "past half of all the memory, kept by all";
        EXPECT_EQ(others.TakeForCallUpTo(1000, 1), 250u) << "the rest of all the memory";
        first.Give(200);
        EXPECT_TRUE(others.TakeForCall(200));
    }
    // What a connection ended with is given back with it.
    ConnectionMemory fresh(accounts, other);
    EXPECT_EQ(fresh.TakeForCallUpTo(2000, 1), 600u);
    accounts.Leave(user);
}

}  // namespace
}  // namespace attrdriverd
