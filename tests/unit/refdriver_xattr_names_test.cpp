// The names of the attributes that hold values: readable where the names are,
// escaped where they must be, and read back to exactly the names written.
#if !defined(_WIN32)

#include "refdriver/posix/xattr_names.h"

#include <gtest/gtest.h>

#include <string>

namespace attrclient::refdriver::posix {
namespace {

Units U(const std::u16string& text) {
    return {reinterpret_cast<const char16*>(text.data()), static_cast<std::uint32_t>(text.size())};
}

std::string Escaped(const std::u16string& text) {
    char out[256];
    std::size_t length = 0;
    EXPECT_TRUE(EscapeUnits(U(text), out, sizeof out, &length));
    return std::string(out, length);
}

TEST(XattrNames, NamesAreWrittenReadablyAndReadBackExactly) {
    struct Case {
        std::u16string units;
        std::string written;
    } cases[] = {
        {u"Title", "Title"},
        {u"a.b", "a%2Eb"},
        {u"100%", "100%25"},
        {std::u16string(1, u'\0') + u"x", "%00x"},
        {u"tab\tdel\x7F", "tab%09del%7F"},
        {u"caf\u00E9", "caf\xC3\xA9"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a surrogate pair is one code point
        {std::u16string(1, u'\xD800'), "%uD800"},
        {std::u16string(1, u'\xDC00') + u"\xD800", "%uDC00%uD800"},  // the wrong order is no pair
        {u"a/b c", "a/b c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Escaped(c.units), c.written);
        char16 units[kMaxValueNameUnits];
        std::uint32_t count = 0;
        ASSERT_TRUE(UnescapeValueName(c.written.data(), c.written.size(), units, &count)) << c.written;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(units), count), c.units) << c.written;
    }
}

TEST(XattrNames, OnlyWhatTheWriterMakesIsReadBack) {
    // Each of these would give a second spelling of some name, or none at all.
    for (const std::string text : {"%41", "%2e", "a.b", "%", "%2", "%uD83D%uDE00", "%u0041", "\xC0\xAE",
                                   "\xED\xA0\x80", "\xC3", "\x01", "ThirteenUnits"}) {
        char16 units[kMaxValueNameUnits];
        std::uint32_t count = 0;
        EXPECT_FALSE(UnescapeValueName(text.data(), text.size(), units, &count)) << text;
    }
}

TEST(XattrNames, TheClientNameEndsAtTheFirstDot) {
    AttributeName first, second;
    ASSERT_TRUE(first.SetClient(U(u"a.b")));
    ASSERT_TRUE(first.SetValue(U(u"c")));
    ASSERT_TRUE(second.SetClient(U(u"a")));
    ASSERT_TRUE(second.SetValue(U(u"b.c")));
    EXPECT_STREQ(first.c_str(), "user.attrclient.a%2Eb.c");
    EXPECT_STREQ(second.c_str(), "user.attrclient.a.b%2Ec");
    EXPECT_STRNE(first.c_str(), kMarkerName);
}

TEST(XattrNames, NamesTooLongForTheSystemAreRefused) {
    AttributeName name;
    // The prefix (16 bytes), the client, the dot and a value name of 12 units.
    const std::u16string client(255 - 16 - 1 - 12, u'c');
    ASSERT_TRUE(name.SetClient(U(client)));
    EXPECT_TRUE(name.SetValue(U(u"abcdefghijkl")));
    EXPECT_EQ(std::string(name.c_str()).size(), 255u);
    EXPECT_FALSE(name.SetValue(U(u"abcdefghijk\u00E9"))) << "one byte more";
    EXPECT_FALSE(name.SetClient(U(std::u16string(120, u'\u00E9')))) << "240 bytes of client";
    EXPECT_FALSE(name.SetValue(U(u"x"))) << "a client that did not fit names no value";
}

}  // namespace
}  // namespace attrclient::refdriver::posix

#endif
