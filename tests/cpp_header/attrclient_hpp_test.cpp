// attrclient.hpp against the shipped library: reference counts of real
// objects through ref<T>, result code names, and the UTF-16 conversions.
#include <attrclient/attrclient.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using attrclient::ref;
using attrclient::result_family;

// The reference count of an object, seen from outside: AddRef gives count + 1.
std::int64_t Count(IComponent* object) {
    const std::int64_t count = object->AddRef() - 1;
    // Takes back the reference that the probe added, so the object is left as it was found. The
    // caller must hold a reference of its own, or this Release would destroy the object.
    object->Release();
    return count;
}

// Gives each test a client of its own and fails any test that leaves an object of the library
// alive. The refs in a test body are locals, gone before TearDown counts.
class RefTest : public testing::Test {
protected:
    void SetUp() override {
        // Taken before the client exists, so the check in TearDown covers the client too.
        baseline_ = GetObjectCount();
        ASSERT_EQ(attrclient::create_client(client_), ATTR_S_COMPONENT_OK);
        ASSERT_TRUE(client_);
    }
    void TearDown() override {
        // The client must go before the count is compared: as a member it would otherwise live
        // until the fixture is destroyed, after TearDown, and every test would report it.
        client_.reset();
        EXPECT_EQ(GetObjectCount(), baseline_) << "an object of the library outlived its refs";
    }

    ref<IAttrCatalog> OpenCatalog() {
        ref<IAttrCatalog> catalog;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method has one to
        // return. After a failure the caller gets whatever put() received, so tests check the ref
        // or use it at their own risk.
        EXPECT_EQ(client_->OpenCatalog(ATTR_TEXT("hpp"), catalog.put()), ATTR_S_OK);
        return catalog;
    }

    std::int32_t baseline_ = 0;
    ref<IAttrClient> client_;
};

// Follows one object's count through each way of making or assigning a ref. Every number includes
// the reference of client_ itself, so 1 means that no other ref is left.
TEST_F(RefTest, CopiesShareAndMovesHandOver) {
    EXPECT_EQ(Count(client_.get()), 1);
    {
        ref<IAttrClient> copy = client_;
        EXPECT_EQ(copy, client_);
        EXPECT_EQ(Count(client_.get()), 2);
        // A move passes the reference on: copy becomes empty and the count stays 2 (client_ and
        // moved).
        ref<IAttrClient> moved = std::move(copy);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(Count(client_.get()), 2);
        ref<IComponent> base = moved;  // to a base interface: one more reference
        EXPECT_EQ(Count(client_.get()), 3);
        // Before this line client_, moved and base hold one each. base releases its own and takes
        // the one of moved, which leaves 2.
        base = std::move(moved);  // takes over moved's, drops its own
        EXPECT_EQ(Count(client_.get()), 2);
        // copy was emptied by the move above, so this adds a reference: client_, base and copy
        // make 3.
        copy = client_;
        ref<IAttrClient>& same = copy;
        // An assignment that released or cleared its target before reading the source would lose
        // the reference here and show 2.
        copy = same;  // assignment to itself keeps the reference
        EXPECT_EQ(Count(client_.get()), 3);
    }
    EXPECT_EQ(Count(client_.get()), 1);
}

TEST_F(RefTest, AttachDetachAndPutMoveNoCountsBeyondTheirOwn) {
    // detach() gives up the pointer without a Release, so raw now carries the only reference.
    // Until attach() takes it back, an early return from the test would leak the client.
    IAttrClient* raw = client_.detach();
    EXPECT_FALSE(client_);
    EXPECT_EQ(Count(raw), 1);
    client_.attach(raw);
    EXPECT_EQ(Count(raw), 1);

    // put() gives the out address and drops what was held first.
    ref<IAttrCatalog> catalog = OpenCatalog();
    ASSERT_TRUE(catalog);
    // The number with one catalog open, used twice below: unchanged after the catalog is replaced,
    // one less after the last one is released.
    const std::int32_t withCatalog = GetObjectCount();
    // The ref still holds the first catalog here. Were put() to hand out the address without
    // releasing it, the object count would end one higher.
    ASSERT_EQ(client_->OpenCatalog(ATTR_TEXT("hpp"), catalog.put()), ATTR_S_OK);
    EXPECT_EQ(GetObjectCount(), withCatalog) << "the first catalog was not released by put()";
    EXPECT_EQ(Count(catalog.get()), 1);

    // adopt() takes over the detached reference and adds none, so the count is 1 and not 2.
    // Assigning nullptr then releases the last reference and the catalog is destroyed.
    ref<IAttrCatalog> adopted = attrclient::adopt(catalog.detach());
    EXPECT_EQ(Count(adopted.get()), 1);
    adopted = nullptr;
    EXPECT_EQ(GetObjectCount(), withCatalog - 1);
}

TEST_F(RefTest, QueryAsksTheObjectForTheInterfaceOfTheType) {
    ref<IComponent> root;
    EXPECT_EQ(client_.query(root), ATTR_S_COMPONENT_OK);
    EXPECT_EQ(root.get(), static_cast<IComponent*>(client_.get()));
    // A successful query adds a reference for its result: client_ and root make 2, though both
    // point to the same object.
    EXPECT_EQ(Count(client_.get()), 2);

    // The form that returns the ref drops the result code; a refusal would show only as an empty
    // ref. Going from the base interface back to the client must end at the same pointer.
    ref<IAttrClient> again = root.query<IAttrClient>();
    EXPECT_EQ(again, client_);

    ref<IAttrCatalog> catalog = OpenCatalog();
    ref<IAttrDefinition> definition;
    ASSERT_EQ(catalog->CreateDefinition(definition.put()), ATTR_S_OK);
    EXPECT_EQ(definition.query<IAttrDefinition>(), definition);
    EXPECT_EQ(catalog.query<IAttrCatalog>(), catalog);
    ref<IAttrString> name;
    ASSERT_EQ(definition->GetName(name.put()), ATTR_S_OK);
    EXPECT_EQ(name.query<IAttrString>(), name);

    // A refusal leaves the out ref empty, whatever it held.
    ref<IAttrFile> file;
    EXPECT_EQ(client_.query(file), ATTR_E_NO_INTERFACE);
    EXPECT_FALSE(file);
    ref<IAttrCatalog> reused = catalog;
    // reused starts as a second ref to the catalog, so a refused query has something to release.
    // Had it kept or leaked that reference, the count below would be 3.
    EXPECT_EQ(definition.query(reused), ATTR_E_NO_INTERFACE);
    EXPECT_FALSE(reused);
    EXPECT_EQ(Count(catalog.get()), 2) << "catalog, and the definition's hold on it";

    ref<IAttrClient> empty;
    ref<IComponent> out = client_;
    // With no object to ask, the ref itself answers with the pointer error, and it still empties
    // out, which held the client before.
    EXPECT_EQ(empty.query(out), ATTR_E_COMPONENT_POINTER);
    EXPECT_FALSE(out);
}

TEST(InterfaceId, KnownForTheLibrarysInterfacesOnly) {
    EXPECT_TRUE(attrclient::has_interface_id_v<IAttrValueSet>);
    // The ids are compared with the header's own constants, so a type tied to the wrong id fails
    // here and not later as a puzzling refusal of a query.
    EXPECT_TRUE(attrclient::same_id(attrclient::interface_id<IAttrFile>::value(), IdAttrFile));
    EXPECT_TRUE(attrclient::same_id(attrclient::interface_id<IClientFactory>::value(), IdClientFactory));
    // Applications implement the host; the library hands none out.
    EXPECT_FALSE(attrclient::has_interface_id_v<IModuleHost>);
}

// ---- describe ----

struct NamedCase {
    ResultCode code;
    const char* name;
    result_family family;
    // The number the code was made from: the system error or the driver status. For the other
    // families it is 0.
    std::uint32_t detail;
};

// A code added to the header needs a row here, since nothing derives the table from the header.
// For system errors the detail is the low 16 bits of the code: ATTR_E_NOT_FOUND is 0x80070490, and
// 0x0490 is 1168.
TEST(Describe, NamesEveryCodeOfTheHeader) {
    const NamedCase cases[] = {
        {ATTR_S_COMPONENT_OK, "ATTR_S_COMPONENT_OK", result_family::component, 0},
        {ATTR_S_OK, "ATTR_S_OK", result_family::method, 0},
        {ATTR_S_PARTIAL, "ATTR_S_PARTIAL", result_family::method, 0},
        {ATTR_E_NO_INTERFACE, "ATTR_E_NO_INTERFACE", result_family::component, 0},
        {ATTR_E_COMPONENT_OUT_OF_MEMORY, "ATTR_E_COMPONENT_OUT_OF_MEMORY", result_family::component, 0},
        {ATTR_E_COMPONENT_POINTER, "ATTR_E_COMPONENT_POINTER", result_family::component, 0},
        {ATTR_E_NOT_IMPLEMENTED, "ATTR_E_NOT_IMPLEMENTED", result_family::method, 0},
        {ATTR_E_FAIL, "ATTR_E_FAIL", result_family::method, 0},
        {ATTR_E_ACCESS_DENIED, "ATTR_E_ACCESS_DENIED", result_family::system_error, 5},
        {ATTR_E_OUT_OF_MEMORY, "ATTR_E_OUT_OF_MEMORY", result_family::system_error, 14},
        {ATTR_E_INVALID_ARG, "ATTR_E_INVALID_ARG", result_family::system_error, 87},
        {ATTR_E_INVALID_NAME, "ATTR_E_INVALID_NAME", result_family::system_error, 123},
        {ATTR_E_MORE_DATA, "ATTR_E_MORE_DATA", result_family::system_error, 234},
        {ATTR_E_NO_MORE_ITEMS, "ATTR_E_NO_MORE_ITEMS", result_family::system_error, 259},
        {ATTR_E_NO_DEVICE, "ATTR_E_NO_DEVICE", result_family::system_error, 647},
        {ATTR_E_NOT_FOUND, "ATTR_E_NOT_FOUND", result_family::system_error, 1168},
        {ATTR_E_TYPE_MISMATCH, "ATTR_E_TYPE_MISMATCH", result_family::system_error, 1629},
        {ATTR_E_BAD_FORMAT, "ATTR_E_BAD_FORMAT", result_family::system_error, 1784},
    };
    for (const NamedCase& c : cases) {
        const attrclient::result_description d = attrclient::describe(c.code);
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.family, c.family) << c.name;
        EXPECT_EQ(d.detail, c.detail) << c.name;
        EXPECT_FALSE(d.meaning.empty()) << c.name;
    }
}

// Codes without a name of their own are described by the conversion that yields them. 0x8007001F
// has the low half 0x001F, so 31; 0xD0000022 without the bit 0x10000000 is the status 0xC0000022.
// What fits neither form is only sorted by its top bit: 0x00012345 is a success, 0x80001234 a
// failure.
TEST(Describe, NamesTheFamiliesByTheirConversion) {
    const NamedCase cases[] = {
        {static_cast<ResultCode>(0x80070002), "ResultFromSystemError(2)", result_family::system_error, 2},
        {static_cast<ResultCode>(0x8007001F), "ResultFromSystemError(31)", result_family::system_error, 31},
        {static_cast<ResultCode>(0x8007FFFF), "ResultFromSystemError(65535)", result_family::system_error, 65535},
        {static_cast<ResultCode>(0xD0000022), "ResultFromDriverStatus(0xC0000022)", result_family::driver_status,
         0xC0000022},
        {static_cast<ResultCode>(0x10000105), "ResultFromDriverStatus(0x00000105)", result_family::driver_status,
         0x105},
        {static_cast<ResultCode>(0x00012345), "unknown success", result_family::unknown, 0},
        {static_cast<ResultCode>(0x80001234), "unknown failure", result_family::unknown, 0},
    };
    for (const NamedCase& c : cases) {
        const attrclient::result_description d = attrclient::describe(c.code);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.family, c.family) << c.name;
        EXPECT_EQ(d.detail, c.detail) << c.name;
    }
    // Only a key word of each meaning is checked, so the wording around it may change without
    // breaking the test.
    EXPECT_NE(attrclient::describe(static_cast<ResultCode>(0x80070002)).meaning.find("file not found"),
              std::string::npos);
    EXPECT_NE(attrclient::describe(static_cast<ResultCode>(0xD0000022)).meaning.find("failed"), std::string::npos);
    EXPECT_NE(attrclient::describe(static_cast<ResultCode>(0x10000105)).meaning.find("success"), std::string::npos);
}

TEST(Describe, ToStringHasNameCodeAndMeaning) {
    EXPECT_EQ(attrclient::to_string(ATTR_E_NOT_FOUND), "ATTR_E_NOT_FOUND (0x80070490): not found: no value of that name");
    EXPECT_TRUE(attrclient::succeeded(ATTR_S_PARTIAL));
    // Success is decided by the sign alone: 0x10000105 has the top bit clear, 0xD0000022 has it
    // set and is negative as a ResultCode.
    EXPECT_TRUE(attrclient::succeeded(static_cast<ResultCode>(0x10000105)));
    EXPECT_TRUE(attrclient::failed(static_cast<ResultCode>(0xD0000022)));
}

// ---- UTF-16 ----

attrclient::text Units(const std::vector<std::uint16_t>& units) {
    // Built unit by unit without the conversions under test, so expected values do not depend on
    // them, and unpaired surrogates can be written as well.
    attrclient::text t;
    for (std::uint16_t u : units) t += static_cast<attr_char16>(u);
    return t;
}

TEST(Utf16, RoundTripsEveryLengthOfSequence) {
    // The samples cover sequences of one to four bytes. Literals are split after an escape such as
    // \x9F because a following e would be read as another hex digit. The last sample gives its
    // length, 10, since a plain literal would end at the inner zero.
    const std::string samples[] = {"", "Title", "Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC 5", "\xF0\x9F\x8E\xA8!",
                                   std::string("nul\0inside", 10)};
    for (const std::string& s : samples) EXPECT_EQ(attrclient::to_utf8(attrclient::to_utf16(s)), s);
    // U+1F3A8 less 0x10000 is 0xF3A8. Its upper ten bits, 0x3C, give 0xD83C, and its lower ten,
    // 0x3A8, give 0xDFA8.
    EXPECT_EQ(attrclient::to_utf16("\xF0\x9F\x8E\xA8"), Units({0xD83C, 0xDFA8}));
    EXPECT_EQ(attrclient::to_utf16("\xC3\xBC\xE2\x82\xAC"), Units({0x00FC, 0x20AC}));
}

// A bad piece is the longest start of a valid sequence, or else a single byte. E2 82 could still
// have become a character, so it is one piece; after E0 the byte 80 is not allowed, so E0, 80 and
// AF are three.
TEST(Utf16, MalformedUtf8BecomesOneReplacementPerBadPiece) {
    const struct {
        const char* utf8;
        std::vector<std::uint16_t> units;
    } cases[] = {
        {"a\x80" "b", {'a', 0xFFFD, 'b'}},                  // stray continuation byte
        {"a\xE2\x82" "b", {'a', 0xFFFD, 'b'}},              // cut short: one replacement, b kept
        {"\xE2\x82", {0xFFFD}},                             // cut short at the end
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                     // overlong form of "/"
        {"\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},         // overlong, three bytes
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},         // a surrogate written in UTF-8
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"\xFF" "z", {0xFFFD, 'z'}},
    };
    for (const auto& c : cases) EXPECT_EQ(attrclient::to_utf16(c.utf8), Units(c.units)) << c.utf8;
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacements) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(attrclient::to_utf8(Units({'a', 0xD800})), "a" + replacement);
    EXPECT_EQ(attrclient::to_utf8(Units({0xDC00, 'a'})), replacement + "a");
    // Both halves of a pair, but the low one first: neither may be joined with the other, so there
    // are two replacements.
    EXPECT_EQ(attrclient::to_utf8(Units({0xDFA8, 0xD83C})), replacement + replacement);
    // The cast selects the overload for zero-terminated units; a null pointer reads as empty text.
    EXPECT_EQ(attrclient::to_utf8(static_cast<const attr_char16*>(nullptr)), "");
    EXPECT_EQ(attrclient::to_utf8(ATTR_TEXT("zero-terminated")), "zero-terminated");
}

TEST_F(RefTest, TextOfAStringObject) {
    ref<IAttrCatalog> catalog = OpenCatalog();
    ref<IAttrDefinition> definition;
    ASSERT_EQ(catalog->CreateDefinition(definition.put()), ATTR_S_OK);
    const std::string owner = "\xC3\x85sa \xF0\x9F\x8E\xA8";
    ASSERT_EQ(definition->SetOwner(attrclient::to_utf16(owner).c_str()), ATTR_S_OK);
    ref<IAttrString> back;
    ASSERT_EQ(definition->GetOwner(back.put()), ATTR_S_OK);
    EXPECT_EQ(attrclient::to_utf8(back), owner);
    // Empties the string object itself while the ref still holds it, so the next check reads a
    // live object without text, and the one after it a null pointer.
    back->Empty();
    EXPECT_EQ(attrclient::to_utf8(back), "");
    EXPECT_EQ(attrclient::to_utf8(static_cast<IAttrString*>(nullptr)), "");
}

}  // namespace

// ---- the conveniences, end to end through the builtin device -------------------

#if !defined(_WIN32)
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace {

using attrclient::named_value;
using attrclient::value;
using attrclient::value_type;

// A file of its own and a store of its own for the builtin device.
class ValuesTest : public RefTest {
protected:
    // The environment has to be set before the client and the file are opened, so that they work
    // with this test's store. The store lies in the temporary folder, so no test sees the values
    // or definitions of another.
    void SetUp() override {
        std::string folder = (std::filesystem::temp_directory_path() / "attrclient-hpp-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place. folder_ is set only after it
        // succeeded, so TeardDown never removes a folder that this test did not make.
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        folder_ = folder;
        setenv("ATTRCLIENT_STORE", (folder_ + "/store").c_str(), 1);
        unsetenv("ATTRCLIENT_DEVICE");
        descriptor_ = open((folder_ + "/data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor_, 0);
        RefTest::SetUp();
        ASSERT_EQ(attrclient::open_file(client_.get(), "hpp", descriptor_, file_), ATTR_S_OK);
    }
    // The order matters: file_ goes first because the base class counts the objects still alive,
    // the descriptor is closed once no file object uses it, and the folder is removed last.
    void TearDown() override {
        file_.reset();
        RefTest::TearDown();
        close(descriptor_);
        unsetenv("ATTRCLIENT_STORE");
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed removal cannot fail the
        // test.
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string folder_;
    int descriptor_ = -1;
    ref<IAttrFile> file_;
};

TEST_F(ValuesTest, SetManyInOneUpdateThenGetManyInOneQuery) {
    const unsigned char bytes[] = {0, 1, 255};
    ASSERT_EQ(attrclient::set_values(file_.get(), {{"title", value::of_string("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80")},
                                                   {"pages", value::of_qword(UINT64_MAX)},
                                                   {"blob", value::of_binary(bytes, sizeof bytes)},
                                                   {"empty", value::of_binary(nullptr, 0)}}),
              ATTR_S_OK);
    std::vector<named_value> found;
    // The names are asked for in another order than they were set, and one does not exist. The
    // reply follows the order of the request and keeps a place for the missing name, so found[i]
    // belongs to the i-th name.
    EXPECT_EQ(attrclient::get_values(file_.get(), {"pages", "missing", "title", "blob", "empty"}, found),
              ATTR_S_PARTIAL);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].name, "pages");
    EXPECT_EQ(found[0].value.type, value_type::qword);
    EXPECT_EQ(found[0].value.number, UINT64_MAX);
    EXPECT_EQ(found[1].value.type, value_type::none);
    EXPECT_FALSE(found[1].value);
    EXPECT_EQ(found[2].value.type, value_type::string);
    EXPECT_EQ(found[2].value.utf8, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
    EXPECT_EQ(found[3].value.type, value_type::binary);
    EXPECT_EQ(found[3].value.bytes, std::vector<unsigned char>(bytes, bytes + sizeof bytes));
    EXPECT_EQ(found[4].value.type, value_type::binary);
    // An empty value is still a value: it comes back as binary with no bytes, while the missing
    // name has the type none.
    EXPECT_TRUE(found[4].value.bytes.empty());
}

TEST_F(ValuesTest, OneValueReplacedWhateverItsType) {
    ASSERT_EQ(attrclient::set_value(file_.get(), "v", value::of_qword(7)), ATTR_S_OK);
    // Overwrites a number with a text under the same name; the type must change with the content,
    // and no earlier removal is needed.
    ASSERT_EQ(attrclient::set_value(file_.get(), "v", value::of_string("now text")), ATTR_S_OK);
    value got;
    ASSERT_EQ(attrclient::get_value(file_.get(), "v", got), ATTR_S_OK);
    EXPECT_EQ(got.type, value_type::string);
    EXPECT_EQ(got.utf8, "now text");
}

TEST_F(ValuesTest, RefusalsAreTheLibrarysCodes) {
    EXPECT_EQ(attrclient::set_value(file_.get(), "thirteen-char", value::of_qword(1)), ATTR_E_INVALID_NAME);
    // 65,536 bytes, one more than a 16-bit length can express.
    const std::vector<unsigned char> tooLarge(65536);
    EXPECT_EQ(attrclient::set_value(file_.get(), "big", value::of_binary(tooLarge.data(), tooLarge.size())),
              ATTR_E_OUT_OF_MEMORY);
    EXPECT_EQ(attrclient::set_value(file_.get(), "none", value()), ATTR_E_INVALID_ARG);
    std::vector<named_value> found;
    // A reserved name is refused as an invalid name, not reported as missing, and no entries are
    // produced.
    EXPECT_EQ(attrclient::get_values(file_.get(), {"$Reserved"}, found), ATTR_E_INVALID_NAME);
    EXPECT_TRUE(found.empty());
    // The null file is refused even though there is nothing to set.
    EXPECT_EQ(attrclient::set_values(nullptr, {}), ATTR_E_INVALID_ARG);
    ref<IAttrFile> none;
    EXPECT_EQ(attrclient::open_file(nullptr, "hpp", descriptor_, none), ATTR_E_INVALID_ARG);
}

TEST_F(ValuesTest, DefinitionsAsARange) {
    ref<IAttrCatalog> catalog = OpenCatalog();
    auto empty = attrclient::definitions(catalog.get());
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_EQ(empty.result(), ATTR_S_OK);
    for (const char* name : {"first", "second", "third"}) {
        ref<IAttrDefinition> definition;
        ASSERT_EQ(catalog->CreateDefinition(definition.put()), ATTR_S_OK);
        ASSERT_EQ(definition->SetName(attrclient::to_utf16(name).c_str()), ATTR_S_OK);
        ASSERT_EQ(definition->SetType(1), ATTR_S_OK);
        ASSERT_EQ(definition->SetOwner(ATTR_TEXT("hpp")), ATTR_S_OK);
        ASSERT_EQ(definition->Commit(), ATTR_S_OK);
    }
    std::vector<std::string> names;
    auto all = attrclient::definitions(catalog.get());
    for (const ref<IAttrDefinition>& definition : all) {
        ref<IAttrString> name;
        ASSERT_EQ(definition->GetName(name.put()), ATTR_S_OK);
        names.push_back(attrclient::to_utf8(name));
    }
    EXPECT_EQ(all.result(), ATTR_S_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));
    // A walk left early holds no reference beyond the iterator's.
    auto again = attrclient::definitions(catalog.get());
    auto it = again.begin();
    ASSERT_NE(it, again.end());
    EXPECT_EQ(Count(it->get()), 1);
    EXPECT_EQ(attrclient::definitions(nullptr).begin(), attrclient::definitions(nullptr).end());
}

#if defined(__linux__)
// A copy made with its attributes (as cp -a makes it) reads its inline values
// as its own; a value the store kept for the original is still the
// original's, and the query says so, with the readable values in hand.
TEST_F(ValuesTest, CopyKeepsTheValuesItCanRead) {
    const std::vector<unsigned char> large(6000, 0x5A);
    ASSERT_EQ(attrclient::set_values(file_.get(), {{"title", value::of_string("kept")},
                                                   {"large", value::of_binary(large.data(), large.size())}}),
              ATTR_S_OK);
    const ssize_t kept = fgetxattr(descriptor_, "user.attrclient.hpp.large", nullptr, 0);
    ASSERT_GT(kept, 0);
    if (static_cast<std::size_t>(kept) >= large.size()) GTEST_SKIP() << "this file system keeps the value inline";

    const int copy = open((folder_ + "/copy").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(copy, 0);
    std::string names(4096, '\0');
    const ssize_t listed = flistxattr(descriptor_, names.data(), names.size());
    ASSERT_GT(listed, 0);
    names.resize(static_cast<std::size_t>(listed));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char* name = names.c_str() + at;
        std::vector<char> bytes(65536);
        const ssize_t size = fgetxattr(descriptor_, name, bytes.data(), bytes.size());
        ASSERT_GE(size, 0) << name;
        ASSERT_EQ(fsetxattr(copy, name, bytes.data(), static_cast<std::size_t>(size), 0), 0) << name;
    }

    {
        ref<IAttrFile> copied;
        ASSERT_EQ(attrclient::open_file(client_.get(), "hpp", copy, copied), ATTR_S_OK);
        std::vector<named_value> found;
        const ResultCode r = attrclient::get_values(copied.get(), {"title", "large", "absent"}, found);
        const attrclient::result_description d = attrclient::describe(r);
        EXPECT_EQ(d.family, result_family::driver_status);
        EXPECT_EQ(d.detail, 0xE0410002u);
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[0].value.type, value_type::string);
        EXPECT_EQ(found[0].value.utf8, "kept");
        EXPECT_EQ(found[1].name, "large");
        EXPECT_EQ(found[1].value.type, value_type::none);
        EXPECT_EQ(found[2].value.type, value_type::none);
    }
    close(copy);
}
#endif

}  // namespace

#endif
