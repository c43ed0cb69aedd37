/*
 * Formats one label's total for display.
 */
#include "catalog/labels.h"

namespace catalog {

std::string LabelTotalText(const LabelSum& sum, char sep)
{
    // A counted zero still goes through FormatHundredths.
    if (!sum.counted) return "0" + std::string(kMegabyteSuffix);
    return FormatHundredths(sum.hundredths, sep);
}

} // namespace catalog
