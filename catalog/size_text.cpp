/*
 * Converts sizes between byte counts, hundredths of a megabyte, doubles and text with a chosen
 * decimal separator. A byte count goes through SizeHundredths and FormatHundredths in integers
 * alone, so no floating-point error gets in; FormatMegabytes rounds a double on its decimal digits
 * and adds no suffix. Of the two readers, ParseSizeText takes blanks, a sign and an exponent and
 * throws on bad input, while SizeTextHundredths takes only the exact written form and answers -1
 * otherwise.
 */
#include "catalog/size_text.h"

#include "catalog/error.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace catalog {

std::string FormatMegabytes(double value, char sep)
{
    // 18 significant digits, rounded to nearest, then cut after the second decimal, halves up.
    char buf[64];
    // One digit before the point and 17 after it make the 18. The sign is left out here and put
    // back at the end.
    std::snprintf(buf, sizeof buf, "%.17e", value < 0 ? -value : value);
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    // For 0.125 the digits are "125000..." and the exponent is -1, so keep is 2: "12" is kept, the
    // next digit 5 rounds up, and padding makes it "012", then "013", shown as 0.13.
    const long keep = static_cast<long>(exponent) + 1 + 2; // integer digits + two decimals
    std::string kept;
    bool roundUp = false;
    if (keep <= 0) {
        // With keep == 0 the first digit is the thousandths, so 0.0075 becomes 0.01. With keep
        // below 0 the value is under 0.001 and gives 0.00.
        roundUp = keep == 0 && digits[0] >= '5';
    } else {
        for (long i = 0; i < keep; ++i)
            kept += i < static_cast<long>(digits.size()) ? digits[static_cast<std::size_t>(i)] : '0';
        roundUp = keep < static_cast<long>(digits.size()) && digits[static_cast<std::size_t>(keep)] >= '5';
    }
    // At least one integer digit and two decimals must be there for the cuts below.
    if (kept.size() < 3) kept.insert(0, 3 - kept.size(), '0');
    if (roundUp) {
        // The carry turns trailing nines into zeros and may add a digit: 9.996 keeps "999", which
        // becomes "1000", shown as 10.00.
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) kept.insert(kept.begin(), '1');
        else ++kept[i - 1];
    }
    std::string integer = kept.substr(0, kept.size() - 2);
    const auto firstNonZero = integer.find_first_not_of('0');
    integer = firstNonZero == std::string::npos ? "0" : integer.substr(firstNonZero);
    // The sign is dropped when the rounded number is zero: -0.001 gives 0.00.
    std::string out = value < 0 && kept.find_first_not_of('0') != std::string::npos ? "-" : "";
    out += integer;
    out += sep;
    out += kept.substr(kept.size() - 2);
    return out;
}

// Adding 524288, half the divisor, rounds halves up: 131072 bytes are 12.5 hundredths and give 13.
// The product with 100 can exceed 64 bits, hence the 128-bit form; the quotient fits std::int64_t
// for any byte count.
std::int64_t SizeHundredths(std::uint64_t bytes)
{
    // The exact integer form of bytes / 1048576 rounded half up to two decimals.
    const unsigned __int128 n = (static_cast<unsigned __int128>(bytes) * 100 + 524288) / 1048576;
    return static_cast<std::int64_t>(n);
}

std::string FormatSizeText(std::uint64_t bytes, char sep)
{
    return FormatHundredths(SizeHundredths(bytes), sep);
}

std::string FormatHundredths(std::int64_t hundredths, char sep)
{
    std::string out = hundredths < 0 ? "-" : "";
    // Negating as unsigned gives the right magnitude even for the smallest std::int64_t, whose
    // signed negation would overflow.
    const std::uint64_t n = hundredths < 0 ? 0 - static_cast<std::uint64_t>(hundredths) : static_cast<std::uint64_t>(hundredths);
    out += std::to_string(n / 100);
    out += sep;
    out += static_cast<char>('0' + n % 100 / 10);
    out += static_cast<char>('0' + n % 10);
    out += kMegabyteSuffix;
    return out;
}

namespace {

std::string_view NumberPart(std::string_view text)
{
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    // The three characters are dropped without checking what they are. A text of three or fewer
    // leaves nothing, which both readers refuse.
    return text.size() > 3 ? text.substr(0, text.size() - 3) : std::string_view{};
}

} // namespace

double ParseSizeText(std::string_view sizeText, char sep)
{
    const std::string_view text = NumberPart(sizeText);
    auto fail = [&]() -> double {
        throw Error("'" + std::string(text) + "' is not a valid floating point value");
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    std::string plain; // the same number in the form from_chars reads
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        // from_chars does not take a leading '+', so a plus is skipped; a minus is kept as a mark
        // and applied to the result at the end.
        if (text[i] == '-') plain += '-';
        ++i;
    }
    std::size_t mantissaDigits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') { plain += text[i++]; ++mantissaDigits; }
    if (i < n && text[i] == sep) {
        plain += '.';
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') { plain += text[i++]; ++mantissaDigits; }
    }
    // Digits on one side of the separator are enough, so "5," and ",5" both pass, but a lone
    // separator does not.
    if (mantissaDigits == 0) return fail();
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) plain += text[i++];
        std::size_t expDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') { plain += text[i++]; ++expDigits; }
        if (expDigits == 0) return fail();
    }
    while (i < n && text[i] == ' ') ++i;
    if (i != n) return fail();
    double value = 0;
    const char* begin = plain.data() + (plain[0] == '-' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, plain.data() + plain.size(), value);
    // A number out of double's range, such as 1e999, is refused here too.
    if (ec != std::errc() || end != plain.data() + plain.size()) return fail();
    return plain[0] == '-' ? -value : value;
}

std::int64_t SizeTextHundredths(std::string_view sizeText, char sep)
{
    const std::string_view text = NumberPart(sizeText);
    if (sizeText.size() < 3 || sizeText.substr(sizeText.size() - 3) != kMegabyteSuffix) return -1;
    // digits, separator, exactly two digits; no sign, no blanks, no leading zeros beyond one
    if (text.size() < 4 || text[text.size() - 3] != sep) return -1;
    const std::string_view whole = text.substr(0, text.size() - 3);
    // At most 15 integer digits and two decimals make 17 digits, which cannot overflow
    // std::int64_t.
    if (whole.size() > 15 || (whole.size() > 1 && whole[0] == '0')) return -1;
    std::int64_t value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    for (char c : text.substr(text.size() - 2)) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    // "12,34" has run through 1, 12, 123 and 1234. No sign is accepted, so a result is never
    // negative and -1 stays free to mean a refusal.
    return value;
}

} // namespace catalog
