/*
 * Checks the conversions between byte counts or megabyte values and size texts with two decimals
 * and a three-byte unit suffix. Formatting and parsing are tested apart, each from tables that
 * pass the decimal separator explicitly, so no result depends on a locale. Parsing accepts loosely
 * written numbers and throws on bad ones, while the hundredths reader takes just the exact written
 * form and answers -1 otherwise.
 */
#include "catalog/error.h"
#include "catalog/size_text.h"

#include <gtest/gtest.h>

using namespace catalog;

namespace {
const std::string kMb = " \xCC\xE1";
}

TEST(SizeText, FromByteCounts)
{
    // The unit is 1048576 bytes, and the pairs straddle rounding edges: 5242 bytes is 0.004999 and
    // gives 0,00, while 5243 is 0.005000114 and gives 0,01.
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0,00"}, {5242, "0,00"}, {5243, "0,01"}, {131072, "0,13"}, {1048576, "1,00"},
        {10480518, "10,00"}, {4294967295ULL, "4096,00"}, {5368709120ULL, "5120,00"},
        {104857600000ULL, "100000,00"}, {18446744073709551615ULL, "17592186044416,00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSizeText(c.bytes, ','), c.text + kMb) << c.bytes;
    EXPECT_EQ(FormatSizeText(131072, '.'), "0.13" + kMb);
}

TEST(SizeText, FormatMegabytesRoundsHalvesUp)
{
    // 0.125 is exact in binary, so it is a true tie and must go up to 0,13; rounding half to even
    // would give 0,12.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0,00"}, {0.125, "0,13"}, {0.004, "0,00"}, {0.005, "0,01"}, {99.999, "100,00"},
        {123456, "123456,00"}, {1e-10, "0,00"}, {0.0049999, "0,00"}, {4096, "4096,00"},
        // doubles just below a half stay below it in 18 digits
        {0.015, "0,01"}, {1.005, "1,00"}, {2.675, "2,67"}, {9.995, "9,99"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatMegabytes(c.value, ','), c.text) << c.value;
}

TEST(SizeText, Parses)
{
    struct Case {
        std::string text;
        double value;
    } cases[] = {
        {"12,34" + kMb, 12.34}, {"0" + kMb, 0}, {"  7 " + kMb, 7}, {"-1,5" + kMb, -1.5},
        {"+2" + kMb, 2}, {"1,5E2" + kMb, 150}, {"1e-1" + kMb, 0.1}, {",5" + kMb, 0.5}, {"3," + kMb, 3},
        {"100000,00" + kMb, 100000}, {"1,5xyz", 1.5}, // only the last three characters are dropped
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseSizeText(c.text, ','), c.value) << c.text;
    EXPECT_DOUBLE_EQ(ParseSizeText("12.34" + kMb, '.'), 12.34);
}

TEST(SizeText, ParseErrorsNameTheNumberPart)
{
    // Spaces around a number are accepted, but one inside it is not, and an exponent too large for
    // a double is an error rather than infinity.
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {kMb, ""},             // three characters or fewer: nothing left
        {"ab", ""},
        {"12.34" + kMb, "12.34"}, // the other separator
        {"1 234" + kMb, "1 234"},
        {"1,2,3" + kMb, "1,2,3"},
        {"1E" + kMb, "1E"},
        {"," + kMb, ","},
        {"\xCC\xE1" + kMb, "\xCC\xE1"},
        {"1e999" + kMb, "1e999"},
    };
    for (const auto& c : cases) {
        try {
            ParseSizeText(c.text, ',');
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "'" + c.shown + "' is not a valid floating point value");
        }
    }
}

TEST(SizeText, HundredthsOfExactSizeTexts)
{
    // The result is an integer count of hundredths: 5120,00 gives 512000.
    EXPECT_EQ(SizeTextHundredths("0,13" + kMb, ','), 13);
    EXPECT_EQ(SizeTextHundredths("5120,00" + kMb, ','), 512000);
    EXPECT_EQ(SizeTextHundredths("0,13" + kMb, '.'), -1);
    EXPECT_EQ(SizeTextHundredths("0,1" + kMb, ','), -1);
    // A leading zero is refused although the number itself is readable.
    EXPECT_EQ(SizeTextHundredths("07,00" + kMb, ','), -1);
    EXPECT_EQ(SizeTextHundredths("0 Mb", ','), -1);
}
