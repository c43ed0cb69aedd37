#include "catalog/codec.h"

#include <gtest/gtest.h>
#include <iconv.h>

using namespace catalog;

// The table agrees with the system's own converter for every assigned byte.
TEST(Codec, MatchesSystemConverterForEveryByte)
{
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98) continue; // unassigned; we carry it as U+0098
        char in = static_cast<char>(b);
        char out[4] = {};
        char* inp = &in;
        char* outp = out;
        size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << b;
        const char16_t expected = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                                        (static_cast<unsigned char>(out[1]) << 8));
        EXPECT_EQ(Cp1251ToUnicode(static_cast<unsigned char>(b)), expected) << b;
    }
    iconv_close(cd);
    EXPECT_EQ(Cp1251ToUnicode(0x98), u'\u0098');
}

TEST(Codec, EveryByteRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Utf16ToCp1251(Cp1251ToUtf16(all)), all);
}

TEST(Codec, RefusesWhatThePageCannotHold)
{
    EXPECT_FALSE(Utf16ToCp1251(u"привет ✓").has_value());
    EXPECT_FALSE(Utf16ToCp1251(u"ü").has_value());
    EXPECT_EQ(UnrepresentableChars(u"aü✓bü😀"), u"ü✓😀");
    EXPECT_EQ(Utf16ToCp1251(u"Ёлка №1"), std::string("\xA8\xEB\xEA\xE0 \xB9" "1"));
}

TEST(Codec, LowerCaseMapping)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ABCxyz", "abcxyz"},
        {"\xC0\xC1\xDF", "\xE0\xE1\xFF"},           // А Б Я
        {"\xA8", "\xB8"},                          // Ё -> ё
        {"\xC5", "\xE5"},                          // Е -> е, never ё
        {"\x80\xA5\xB2\xAA\xAF\xA1", "\x90\xB4\xB3\xBA\xBF\xA2"}, // Ђ Ґ І Є Ї Ў
        {"123 _.,\xB9\xA9", "123 _.,\xB9\xA9"},     // nothing else folds
    };
    for (const auto& c : cases) EXPECT_EQ(LowerCp1251(c.in), c.out) << c.in;
    EXPECT_TRUE(EqualsIgnoringCase("\xD4\xEE\xF2\xEE", "\xF4\xCE\xD2\xEE"));
    EXPECT_FALSE(EqualsIgnoringCase("\xA8", "\xC5"));
    // Beyond the page, by Unicode's mapping: "CAFÉ" and "café" are one label.
    EXPECT_TRUE(EqualsIgnoringCase(*Utf8ToText("CAF\xC3\x89"), *Utf8ToText("caf\xC3\xA9")));
    EXPECT_FALSE(EqualsIgnoringCase(*Utf8ToText("caf\xC3\xA9"), "cafe"));
}

TEST(Codec, Utf8ErrorTextsBecomeCodePageText)
{
    EXPECT_EQ(Utf8ToCp1251Lossy("Отказано"), "\xCE\xF2\xEA\xE0\xE7\xE0\xED\xEE");
    EXPECT_EQ(Utf8ToCp1251Lossy("a\xE2\x9C\x93" "b\xFF"), "a?b?");
}
