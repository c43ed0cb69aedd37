#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace catalog {

// " Мб" in Windows-1251: the suffix of every size text.
inline constexpr std::string_view kMegabyteSuffix = "\x20\xCC\xE1";

// A number of megabytes by the pattern "####0.00": all integer digits, the separator, two decimals;
// halves round up after the value is taken to 18 significant digits.
std::string FormatMegabytes(double megabytes, char decimalSeparator);

// The number a byte count's size text shows, in hundredths of a megabyte (halves up).
std::int64_t SizeHundredths(std::uint64_t bytes);

// The size text of a byte count, e.g. 131072 bytes give "0,13 Мб".
std::string FormatSizeText(std::uint64_t bytes, char decimalSeparator);

// The megabytes of a size text (its last three characters dropped); throws Error
// "'%s' is not a valid floating point value" when the rest is no number.
double ParseSizeText(std::string_view sizeText, char decimalSeparator);

// A number of hundredths of a megabyte as a size text: 1234 gives "12,34 Мб".
std::string FormatHundredths(std::int64_t hundredths, char decimalSeparator);

// The number of a size text in hundredths of a megabyte when it is written exactly as
// FormatSizeText and FormatMegabytes write it with this separator; -1 otherwise.
std::int64_t SizeTextHundredths(std::string_view sizeText, char decimalSeparator);

} // namespace catalog
