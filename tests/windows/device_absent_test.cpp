// With the driver stopped the device does not exist: the platform says 2
// (file not found) and every library operation that needs the device 0x80070287.
#include "library_support.h"
#include "raw_device.h"

namespace attrdrv::testing {
namespace {

constexpr ResultCode kNoDevice = static_cast<ResultCode>(0x80070287);

TEST(DeviceAbsent, EveryOperationThatNeedsTheDeviceFailsWithNoDevice) {
    DeviceHandle raw(kReadAccess);
    EXPECT_FALSE(raw.valid());
    EXPECT_EQ(raw.openError(), 2u);

    ScratchFile file;
    ASSERT_TRUE(file.valid());
    Ref<IAttrClient> client;
    ASSERT_EQ(MakeClient(client), 0);
    Ref<IAttrFile> attrFile;
    EXPECT_EQ(client->OpenFile(L"e2e-absent", file.get(), attrFile.put()), kNoDevice);
    EXPECT_FALSE(attrFile);

    // A catalog needs no device until its first request.
    Ref<IAttrCatalog> catalog;
    ASSERT_EQ(client->OpenCatalog(L"e2e-absent", catalog.put()), 0);
    Ref<IAttrDefinition> definition;
    EXPECT_EQ(catalog->NextDefinition(nullptr, definition.put()), kNoDevice);
    EXPECT_EQ(catalog->OpenDefinition(L"Any", definition.put()), kNoDevice);
    ASSERT_EQ(catalog->CreateDefinition(definition.put()), 0);
    ASSERT_EQ(definition->SetName(L"Any"), 0);
    ASSERT_EQ(definition->SetOwner(L"e2e-absent"), 0);
    EXPECT_EQ(definition->Commit(), kNoDevice);
}

}  // namespace
}  // namespace attrdrv::testing
