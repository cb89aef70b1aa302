#include "frame/factory.h"
#include "frame/live_objects.h"

#include <gtest/gtest.h>

namespace attrclient {
namespace {

TEST(Factory, GetFactoryHandsOutOneReference) {
    const int before = LiveObjectCount().load();
    IClientFactory* factory = nullptr;
    ASSERT_EQ(CreateFactory(&ClassIdClientFactory, &factory), kComponentOk);
    EXPECT_EQ(LiveObjectCount().load(), before + 1);
    EXPECT_EQ(factory->AddRef(), 2);
    EXPECT_EQ(factory->Release(), 1);
    EXPECT_EQ(factory->Release(), 0);
    EXPECT_EQ(LiveObjectCount().load(), before);
}

}  // namespace
}  // namespace attrclient

#include "support/fault_allocator.h"

namespace attrclient {
namespace {

TEST(Factory, GetFactoryOutOfMemoryWritesNothing) {
    const int before = LiveObjectCount().load();
    const auto points = testing::WalkAllocationFailures([&](testing::FaultAllocator& allocator) {
        IClientFactory* factory = reinterpret_cast<IClientFactory*>(0x1234);
        ResultCode r = CreateFactory(&ClassIdClientFactory, &factory);
        if (allocator.failures() > 0) {
            EXPECT_EQ(r, kComponentOutOfMemory);
            EXPECT_EQ(factory, reinterpret_cast<IClientFactory*>(0x1234));
            EXPECT_EQ(LiveObjectCount().load(), before);
        } else {
            ASSERT_EQ(r, kComponentOk);
            factory->Release();
        }
    });
    EXPECT_EQ(points, 1u);
}

}  // namespace
}  // namespace attrclient
