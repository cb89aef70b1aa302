// The POSIX stand-in's table of device handles: lookups, which take no lock,
// always see an entry whole while other entries come and go on other threads.
#if !defined(_WIN32)

#include "platform/posix/posix_device_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace attrclient::platform::posix {
namespace {

// Numbers far above any descriptor the process has open.
constexpr int kFirst = 1 << 30;

DeviceHandleInfo InfoFor(int descriptor) {
    // Every field derived from the descriptor, so a torn copy shows.
    return {descriptor, static_cast<std::uint32_t>(descriptor) * 7u, DeviceKind::Builtin,
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(descriptor) * 16u),
            reinterpret_cast<const DeviceModule*>(static_cast<std::uintptr_t>(descriptor) * 32u)};
}

bool Same(const DeviceHandleInfo& a, const DeviceHandleInfo& b) {
    return a.descriptor == b.descriptor && a.access == b.access && a.kind == b.kind && a.state == b.state &&
           a.module == b.module;
}

TEST(PosixDeviceTable, RemembersLooksUpAndForgets) {
    ASSERT_TRUE(RememberDevice(InfoFor(kFirst)));
    DeviceHandleInfo found;
    ASSERT_TRUE(LookUpDevice(kFirst, &found));
    EXPECT_TRUE(Same(found, InfoFor(kFirst)));
    EXPECT_FALSE(LookUpDevice(kFirst + 1, &found));
    EXPECT_FALSE(LookUpDevice(-1, &found));
    DeviceHandleInfo forgotten;
    ASSERT_TRUE(ForgetDevice(kFirst, &forgotten));
    EXPECT_TRUE(Same(forgotten, InfoFor(kFirst)));
    EXPECT_FALSE(LookUpDevice(kFirst, &found));
    EXPECT_FALSE(ForgetDevice(kFirst, nullptr));
}

TEST(PosixDeviceTable, KeepsAnyNumberOfHandlesOfAnyNumber) {
    // Far more than a fixed table would hold, at numbers that begin and end
    // each level of the table, and the largest a descriptor can have.
    std::vector<int> descriptors;
    for (int d = kFirst; d < kFirst + 20000; ++d) descriptors.push_back(d);
    for (int d : {255, 256, 1023, 1 << 18, (1 << 18) - 1, 0x7FFFFF00, 0x7FFFFFFF}) descriptors.push_back(d);
    for (int d : descriptors) ASSERT_TRUE(RememberDevice(InfoFor(d))) << d;
    for (int d : descriptors) {
        DeviceHandleInfo found;
        ASSERT_TRUE(LookUpDevice(d, &found)) << d;
        EXPECT_TRUE(Same(found, InfoFor(d))) << d;
    }
    DeviceHandleInfo none;
    EXPECT_FALSE(LookUpDevice(kFirst + 20000, &none)) << "a neighbour never kept";
    EXPECT_FALSE(LookUpDevice(0x7FFFFFFE, &none));
    for (int d : descriptors) ASSERT_TRUE(ForgetDevice(d, nullptr)) << d;
    for (int d : descriptors) EXPECT_FALSE(LookUpDevice(d, &none)) << d;
}

TEST(PosixDeviceTable, LookupsSeeWholeEntriesWhileOthersChange) {
    // Steady entries behind slots that other threads keep filling and
    // freeing, so that every lookup passes slots as they change.
    constexpr int kSteady = 4, kChurning = 4, kReaders = 4;
    for (int w = 0; w < kChurning; ++w) ASSERT_TRUE(RememberDevice(InfoFor(kFirst + 200 + w)));
    for (int i = 0; i < kSteady; ++i) ASSERT_TRUE(RememberDevice(InfoFor(kFirst + 100 + i)));
    for (int w = 0; w < kChurning; ++w) ASSERT_TRUE(ForgetDevice(kFirst + 200 + w, nullptr));
    // ATTRCLIENT_TEST_ROUNDS makes them fewer under memcheck, which runs one
    // thread at a time.
    const char* setting = std::getenv("ATTRCLIENT_TEST_ROUNDS");
    const int rounds = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 20000;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kChurning; ++w) {
        threads.emplace_back([&, w] {
            const int descriptor = kFirst + 200 + w;
            for (int round = 0; round < rounds; ++round) {
                if (!RememberDevice(InfoFor(descriptor))) ++wrong;
                DeviceHandleInfo info;
                if (!LookUpDevice(descriptor, &info) || !Same(info, InfoFor(descriptor))) ++wrong;
                if (!ForgetDevice(descriptor, nullptr)) ++wrong;
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            const int descriptor = kFirst + 100 + r % kSteady;
            // A reader gives up the processor after each batch of lookups: a
            // scheduler that runs one thread at a time (memcheck's, a loaded
            // machine's) would otherwise leave the churning threads, which end
            // the test, waiting behind a reader that never makes a system call.
            while (!stop.load()) {
                for (int batch = 0; batch < 64; ++batch) {
                    DeviceHandleInfo info;
                    if (!LookUpDevice(descriptor, &info) || !Same(info, InfoFor(descriptor))) ++wrong;
                }
                std::this_thread::yield();
            }
        });
    }
    for (int w = 0; w < kChurning; ++w) threads[w].join();
    stop = true;
    for (std::size_t t = kChurning; t < threads.size(); ++t) threads[t].join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kSteady; ++i) EXPECT_TRUE(ForgetDevice(kFirst + 100 + i, nullptr));
}

}  // namespace
}  // namespace attrclient::platform::posix

#endif
