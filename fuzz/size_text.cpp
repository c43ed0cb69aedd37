// Size texts: any text parses to a number or fails with the program's error; every byte count's
// size text parses back to the number it shows.
#include "catalog/error.h"
#include "catalog/size_text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const char separator = static_cast<char>(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        catalog::ParseSizeText(text, separator);
    } catch (const catalog::Error&) {
    }
    catalog::SizeTextHundredths(text, separator);

    if (size >= 9 && separator != ' ' && separator != '+' && separator != '-' && separator != 'e' &&
        separator != 'E' && (separator < '0' || separator > '9') && separator != '\0') {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, data + 1, sizeof bytes);
        const std::string shown = catalog::FormatSizeText(bytes, separator);
        const std::int64_t hundredths = catalog::SizeHundredths(bytes);
        if (catalog::SizeTextHundredths(shown, separator) != hundredths) abort();
        const double parsed = catalog::ParseSizeText(shown, separator);
        if (std::fabs(parsed * 100 - static_cast<double>(hundredths)) > 1e-6 * std::fmax(1.0, parsed * 100)) abort();
    }
    return 0;
}
