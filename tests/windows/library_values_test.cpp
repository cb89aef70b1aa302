// attrclient.dll against the driver: values of a file written, read back and
// kept apart, through the library's own objects.
#include "library_support.h"

#include <algorithm>
#include <vector>

namespace attrdrv::testing {
namespace {

constexpr const wchar_t* kClientName = L"e2e-values";

class LibraryValues : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(file.valid()) << "no scratch file: error " << GetLastError();
        ASSERT_EQ(MakeClient(client), 0);
        ASSERT_EQ(client->OpenFile(kClientName, file.get(), attrFile.put()), 0);
    }

    ScratchFile file;
    Ref<IAttrClient> client;
    Ref<IAttrFile> attrFile;
};

TEST_F(LibraryValues, WrittenValuesReadBack) {
    const wchar_t* names[] = {L"Color", L"Size", L"Blob"};
    Ref<IAttrValueSet> values;
    // Nothing there yet: partial success, with a value set all the same.
    EXPECT_EQ(attrFile->Query(3, names, 0, values.put()), 1);
    ASSERT_TRUE(values);
    EXPECT_FALSE(values->Exists(L"Color"));

    const unsigned char blob[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(values->SetString(L"Color", L"blue"), 0);
    ASSERT_EQ(values->SetQword(L"Size", 42), 0);
    ASSERT_EQ(values->SetBinary(L"Blob", blob, sizeof blob), 0);
    ASSERT_EQ(attrFile->Update(values.get(), 0), 0);

    Ref<IAttrValueSet> stored;
    ASSERT_EQ(attrFile->Query(3, names, 0, stored.put()), 0);
    IAttrString* color = nullptr;
    ASSERT_EQ(stored->GetString(L"Color", &color), 0);
    EXPECT_EQ(TextOf(color), L"blue");
    std::uint64_t size = 0;
    ASSERT_EQ(stored->GetQword(L"Size", &size), 0);
    EXPECT_EQ(size, 42u);
    unsigned char read[8] = {};
    std::uint32_t readSize = sizeof read;
    ASSERT_EQ(stored->GetBinary(L"Blob", read, &readSize), 0);
    ASSERT_EQ(readSize, sizeof blob);
    EXPECT_TRUE(std::equal(blob, blob + sizeof blob, read));

    // An update of the queried set writes what changed and leaves the rest.
    ASSERT_EQ(stored->SetQword(L"Size", 43), 0);
    ASSERT_EQ(attrFile->Update(stored.get(), 0), 0);
    Ref<IAttrValueSet> changed;
    ASSERT_EQ(attrFile->Query(3, names, 0, changed.put()), 0);
    ASSERT_EQ(changed->GetQword(L"Size", &size), 0);
    EXPECT_EQ(size, 43u);
    ASSERT_EQ(changed->GetString(L"Color", &color), 0);
    EXPECT_EQ(TextOf(color), L"blue");
}

// (Client names are kept apart too; through the library each file object
// announces its file anew, so the raw driver tests show that part.)
TEST_F(LibraryValues, AnotherFileDoesNotSeeThem) {
    const wchar_t* names[] = {L"Secret"};
    Ref<IAttrValueSet> values;
    ASSERT_GE(attrFile->Query(1, names, 0, values.put()), 0);
    ASSERT_EQ(values->SetString(L"Secret", L"mine"), 0);
    ASSERT_EQ(attrFile->Update(values.get(), 0), 0);

    ScratchFile otherFile;
    ASSERT_TRUE(otherFile.valid());
    Ref<IAttrFile> other;
    ASSERT_EQ(client->OpenFile(kClientName, otherFile.get(), other.put()), 0);
    Ref<IAttrValueSet> seen;
    EXPECT_EQ(other->Query(1, names, 0, seen.put()), 1);
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->Exists(L"Secret"));
}

}  // namespace
}  // namespace attrdrv::testing
