// The engine's definition requests over the in-memory store: storing,
// reading one, enumerating in the order first stored, and what is refused.
#include "refdriver_engine_fixture.h"

#include <string>
#include <utility>
#include <vector>

namespace attrclient::refdriver::testing {
namespace {

constexpr std::uint32_t kGet = protocol::IOCTL_ATTR_GET_DEFINITION;
constexpr std::uint32_t kEnum = protocol::IOCTL_ATTR_ENUM_DEFINITIONS;
constexpr std::uint32_t kStore = protocol::IOCTL_ATTR_STORE_DEFINITION;

struct Def {
    // The defaults make a definition that is accepted from a name alone, so a test spells out only
    // the field it is about. The constructor is not explicit, which lets a braced list such as
    // {u"Rating"} stand for a Def in a call.
    Def(std::u16string n, std::uint32_t t = 1, std::uint32_t f = 0, std::uint32_t pf = 0, std::u16string d = {},
        std::u16string o = u"me", std::u16string p = {})
        : name(std::move(n)), type(t), flags(f), providerFlag(pf), description(std::move(d)), owner(std::move(o)),
          provider(std::move(p)) {}
    std::u16string name;
    std::uint32_t type, flags, providerFlag;
    std::u16string description, owner, provider;
};

// The store request as a definition's Commit builds it.
Request StoreRequest(const Def& d, std::u16string_view client = u"tests") {
    Request request;
    request.Dword(u"$AttrType", d.type).Dword(u"$AttrFlags", d.flags).Dword(u"$AttrPrvFlag", d.providerFlag);
    request.String(u"$AttrName", d.name).String(u"$AttrDesc", d.description).String(u"$AttrOwner", d.owner);
    request.String(u"$AttrProvidr", d.provider).String(u"$ClientName", client);
    return request;
}

// No terminator is added, so the client name ends only where the byte count says: "tests" travels
// as 10 bytes.
Bytes RawUnits(std::u16string_view text) {
    Bytes bytes;
    for (char16_t unit : text) attrclient::testing::Put16(bytes, unit);
    return bytes;
}

class EngineDefinitionTest : public EngineTest {
protected:
    // No output room is offered, and a store must return no bytes whether it succeeds or is
    // refused. The error is handed back for the caller to judge.
    std::uint32_t Store(const Def& d, std::u16string_view client = u"tests") {
        const Answer answer = Call(kStore, StoreRequest(d, client).bytes(), 0);
        EXPECT_TRUE(answer.bytes.empty());
        return answer.error;
    }
    Answer Get(std::u16string_view name, std::u16string_view client = u"tests") {
        Request request;
        request.String(u"$AttrName", name).String(u"$ClientName", client);
        return Call(kGet, request.bytes(), 2048, kReadOnly);
    }
    // The names of an enumeration reply, in order, each with its bag's description.
    std::vector<std::pair<std::u16string, std::u16string>> List(std::u16string_view client) {
        const Answer answer = Call(kEnum, RawUnits(client), 2048, kReadOnly);
        EXPECT_EQ(answer.error, 0u);
        ReplyBag reply(answer.bytes);
        std::vector<std::pair<std::u16string, std::u16string>> listed;
        // Twelve units hold the longest name allowed. The walk passes the same string as the
        // current name and as the place for the next, so each name has to be copied out before the
        // loop steps on.
        char16 units[12];
        CountedString name{0, sizeof units, units};
        for (ResultCode r = reply.bag().FirstName(&name); r == kOk; r = reply.bag().NextName(&name, &name)) {
            // Length counts bytes, hence the division: a name of 6 units has Length 12.
            const std::u16string text(reinterpret_cast<const char16_t*>(units), name.Length / 2);
            // Each value of an enumeration reply is itself a serialised bag holding one
            // definition, and the name inside it must match the key it is listed under.
            ReplyBag definition(reply.Binary(text));
            EXPECT_EQ(definition.parsed(), kOk);
            EXPECT_EQ(definition.String(u"$AttrName"), text);
            listed.emplace_back(text, definition.String(u"$AttrDesc"));
        }
        return listed;
    }
};

TEST_F(EngineDefinitionTest, AStoredDefinitionReadsBackAsItsSevenKeys) {
    ASSERT_EQ(Store({u"Rating", 3, 0x1A, 1, u"stars out of five", u"tests", u"ratings"}), 0u);
    const Answer answer = Get(u"Rating");
    ASSERT_EQ(answer.error, 0u);
    ReplyBag reply(answer.bytes);
    EXPECT_EQ(reply.Dword(u"$AttrType"), 3u);
    EXPECT_EQ(reply.Dword(u"$AttrFlags"), 0x1Au);
    EXPECT_EQ(reply.Dword(u"$AttrPrvFlag"), 1u);
    EXPECT_EQ(reply.String(u"$AttrName"), u"Rating");
    EXPECT_EQ(reply.String(u"$AttrDesc"), u"stars out of five");
    EXPECT_EQ(reply.String(u"$AttrOwner"), u"tests");
    EXPECT_EQ(reply.String(u"$AttrProvidr"), u"ratings");
    // The store request carried eight entries. The count of seven shows that $ClientName, which
    // only selects whose definition is meant, does not come back.
    EXPECT_EQ(reply.bag().Count(), 7u);
}

TEST_F(EngineDefinitionTest, AMissingDefinitionIsNotFound) {
    ASSERT_EQ(Store({u"Rating"}), 0u);
    EXPECT_EQ(Get(u"Other").error, kErrorNotFound);
    // The same name under another client is a different definition, so it is not found here.
    EXPECT_EQ(Get(u"Rating", u"another client").error, kErrorNotFound);
    EXPECT_EQ(Get(u"rating").error, kErrorNotFound) << "names are compared exactly";
    // Looking up a name too long to be stored is an ordinary miss; storing it is an invalid
    // parameter, as a later test shows.
    EXPECT_EQ(Get(u"ThirteenUnits").error, kErrorNotFound);
}

TEST_F(EngineDefinitionTest, EnumerationKeepsTheOrderOfFirstStoring) {
    // Sorting would give Alpha, Mid, Zeta, so this order cannot come out of a sorted listing by
    // chance.
    for (const char16_t* name : {u"Zeta", u"Alpha", u"Mid"}) ASSERT_EQ(Store({name, 1, 0, 0, u"first"}), 0u);
    ASSERT_EQ(Store({u"Other"}, u"someone else"), 0u);
    // Storing an existing name again replaces its contents but must keep its place: Alpha stays
    // second with the new description instead of moving behind Mid.
    ASSERT_EQ(Store({u"Alpha", 2, 0, 0, u"changed"}), 0u);
    const auto listed = List(u"tests");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], (std::pair<std::u16string, std::u16string>{u"Zeta", u"first"}));
    EXPECT_EQ(listed[1], (std::pair<std::u16string, std::u16string>{u"Alpha", u"changed"}));
    EXPECT_EQ(listed[2], (std::pair<std::u16string, std::u16string>{u"Mid", u"first"}));
    EXPECT_TRUE(List(u"nobody").empty());
    // The empty request reaches the engine as a null pointer with size 0, which has to be taken as
    // a client name of no units.
    EXPECT_EQ(Call(kEnum, {}, 2048).error, 0u) << "the empty client name";
}

TEST_F(EngineDefinitionTest, EnumerationInputIsRawUnitsAtAnyAddress) {
    ASSERT_EQ(Store({u"Rating"}), 0u);
    Bytes shifted = RawUnits(u"tests");
    shifted.insert(shifted.begin(), 0xEE);  // the units start at an odd address
    Bytes out(2048);
    std::uint32_t returned = 0;
    // The engine is called directly because the helper passes a vector from its first byte, while
    // here the input must begin one byte in.
    ASSERT_EQ(engine_.Handle(kEnum, kReadOnly, shifted.data() + 1, static_cast<std::uint32_t>(shifted.size() - 1),
                             out.data(), 2048, &returned),
              0u);
    out.resize(returned);
    EXPECT_TRUE(ReplyBag(out).Has(u"Rating"));
    EXPECT_EQ(Call(kEnum, Bytes{0x41}, 2048).error, kErrorInvalidParameter) << "an odd byte count";
}

TEST_F(EngineDefinitionTest, DefinitionsTheLibraryCouldNotReadBackAreRefused) {
    struct Case {
        const char* what;
        Def definition;
    } cases[] = {
        {"type 0", {u"Rating", 0}},
        {"type 4", {u"Rating", 4}},
        {"an empty name", {u""}},
        {"a name of 13 units", {u"ThirteenUnits"}},
        {"a name beginning with $", {u"$Rating"}},
        {"a definition larger than an enumeration entry",
         {u"Rating", 1, 0, 0, std::u16string(20000, u'x'), u"me", std::u16string(20000, u'y')}},
    };
    // Types 1 to 3 are stored elsewhere in these tests, so 0 and 4 are the nearest values outside.
    // In the last case each text is 40,000 bytes, which the request bag takes singly; only the
    // definition as a whole, over 80,000 bytes, is too large.
    for (const Case& c : cases) EXPECT_EQ(Store(c.definition), kErrorInvalidParameter) << c.what;
    // Every key is needed, with its type.
    for (std::u16string_view key : {u"$AttrType", u"$AttrOwner", u"$ClientName"}) {
        Request request = StoreRequest({u"Rating"});
        request.Remove(key);
        EXPECT_EQ(Call(kStore, request.bytes(), 0).error, kErrorInvalidParameter);
    }
    Request retyped = StoreRequest({u"Rating"});
    // The value 1 would do as flags, so only the entry's type can be the reason for the refusal.
    retyped.Qword(u"$AttrFlags", 1);
    EXPECT_EQ(Call(kStore, retyped.bytes(), 0).error, kErrorInvalidParameter);
    // This stands after all the malformed requests, to show that none of them left a definition
    // behind.
    EXPECT_TRUE(List(u"tests").empty());
    // The request itself is well formed here; it is refused because the handle was opened for
    // reading only.
    EXPECT_EQ(Call(kStore, StoreRequest({u"Rating"}).bytes(), 0, kReadOnly).error, kErrorAccessDenied);
}

TEST_F(EngineDefinitionTest, RepliesFollowTheSizeRule) {
    // A description of 1,500 units is 3,000 bytes, so neither reply can fit the 2,048 offered
    // first.
    ASSERT_EQ(Store({u"Long", 1, 0, 0, std::u16string(1500, u'd')}), 0u);
    Request request;
    request.String(u"$AttrName", u"Long").String(u"$ClientName", u"tests");
    for (std::uint32_t code : {kGet, kEnum}) {
        const Bytes input = code == kGet ? request.bytes() : RawUnits(u"tests");
        const Answer small = Call(code, input, 2048, kReadOnly);
        ASSERT_EQ(small.error, kErrorMoreData);
        ASSERT_EQ(small.bytes.size(), 4u);
        // A reply that does not fit is replaced by four bytes giving the size it needs. Offering
        // exactly that size must then be enough, and the whole of it must be used.
        std::uint32_t needed = 0;
        std::memcpy(&needed, small.bytes.data(), 4);
        const Answer fits = Call(code, input, needed, kReadOnly);
        EXPECT_EQ(fits.error, 0u);
        EXPECT_EQ(fits.bytes.size(), needed);
    }
}

TEST_F(EngineDefinitionTest, FailuresOfTheStoreFailTheCall) {
    struct Case {
        StoreStatus failure;
        std::uint32_t error;
    } cases[] = {
        {StoreStatus::AccessDenied, kErrorAccessDenied},
        {StoreStatus::NoSpace, kErrorDiskFull},
        {StoreStatus::NoMemory, kErrorOutOfMemory},
        {StoreStatus::Failed, kErrorGenFailure},
    };
    for (const Case& c : cases) {
        // The failure has to last through the three calls below, so that storing, reading one and
        // enumerating each report the same error for it.
        definitions_.FailWith(c.failure);
        EXPECT_EQ(Store({u"Rating"}), c.error);
        EXPECT_EQ(Get(u"Rating").error, c.error);
        EXPECT_EQ(Call(kEnum, RawUnits(u"tests"), 2048).error, c.error);
    }
}

}  // namespace
}  // namespace attrclient::refdriver::testing
