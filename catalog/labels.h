#pragma once
#include "catalog/codec.h"
#include "catalog/error.h"
#include "catalog/size_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace catalog {

// Appends to target each non-empty label of the rows (anything with a .label) that target does
// not yet hold without regard to letter case: order of first appearance, spelling met first.
template <class Rows>
void CollectLabels(const Rows& rows, std::vector<std::string>& target)
{
    std::unordered_set<std::string> seen;
    for (const std::string& item : target) seen.insert(LowerText(item));
    for (const auto& row : rows) {
        if (row.label.empty()) continue;
        if (seen.insert(LowerText(row.label)).second) target.push_back(row.label);
    }
}

// The total of one label: every file whose label equals it without regard to letter case.
struct LabelSum {
    std::string label; // the spelling met first; empty for the files without a label
    std::int64_t hundredths = 0;
    bool counted = false; // false when its first size text did not convert
};

struct LabelSums {
    std::vector<LabelSum> sums;
    // A size text that did not convert: the sums hold what was counted before it, label by
    // label in order of first appearance, and this is the error to show.
    std::optional<Error> error;
};

// Megabytes per label of the rows (anything with .label and .sizeText), in order of first
// appearance. Sums are kept in hundredths of a megabyte, the precision of a size text.
template <class Rows>
LabelSums SumByLabel(const Rows& rows, char decimalSeparator)
{
    LabelSums out;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::size_t> group;
    std::vector<std::int64_t> amount; // hundredths a row; -1 where the size text did not convert
    group.reserve(rows.size());
    amount.reserve(rows.size());
    std::size_t failedGroup = SIZE_MAX, failedRow = SIZE_MAX;
    for (const auto& row : rows) {
        auto [it, added] = index.try_emplace(LowerText(row.label), out.sums.size());
        if (added) out.sums.push_back({row.label, 0});
        group.push_back(it->second);
        std::int64_t h = SizeTextHundredths(row.sizeText, decimalSeparator);
        if (h < 0) {
            try {
                h = static_cast<std::int64_t>(ParseSizeText(row.sizeText, decimalSeparator) * 100 + 0.5);
            } catch (const Error& e) {
                // Labels are counted one after another: the first failure is the one in the
                // earliest label.
                if (it->second < failedGroup) {
                    failedGroup = it->second;
                    failedRow = group.size() - 1;
                    out.error = e;
                }
            }
        }
        amount.push_back(h);
    }
    for (std::size_t r = 0; r < amount.size(); ++r) {
        const std::size_t g = group[r];
        if (g > failedGroup || (g == failedGroup && r >= failedRow)) continue;
        out.sums[g].hundredths += amount[r];
        out.sums[g].counted = true;
    }
    if (out.error) out.sums.resize(failedGroup + 1);
    return out;
}

// The text of a label's total in the Statistics list: "0 Мб" while nothing was counted (its
// first size text did not convert), otherwise the size text of the sum.
std::string LabelTotalText(const LabelSum& sum, char decimalSeparator);

} // namespace catalog
