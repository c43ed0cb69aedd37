/*
 * Checks that labels are gathered without regard to case under their first spelling, and that size
 * texts are summed per label in whole hundredths. Text that cannot be read comes back in the
 * result's error, beside the sums reached so far.
 */
#include "catalog/labels.h"

#include <gtest/gtest.h>

using namespace catalog;

namespace {
// CollectLabels and SumByLabel take this test's own type, so they are templates relying on these
// member names.
struct Row {
    std::string label, sizeText;
};
const std::string kMb = " \xCC\xE1";
} // namespace

TEST(Labels, CollectsEachLabelOnceUnderFirstSpelling)
{
    const std::vector<Row> rows = {{"Work", ""}, {"", ""}, {"work", ""}, {"\xD4\xEE\xF2\xEE", ""},
                                   {"\xF4\xEE\xF2\xEE", ""}, {"WORK", ""}, {"\xA8", ""}, {"\xC5", ""}};
    std::vector<std::string> labels = {"old", "\xB8"}; // appends after what the list holds
    CollectLabels(rows, labels);
    // \xA8 matches the \xB8 already listed and adds nothing, while \xC5 counts as a different
    // label.
    EXPECT_EQ(labels, (std::vector<std::string>{"old", "\xB8", "Work", "\xD4\xEE\xF2\xEE", "\xC5"}));
}

TEST(Labels, SumsByLabelIgnoringCase)
{
    const std::vector<Row> rows = {{"", "0,13" + kMb}, {"A", "1,00" + kMb}, {"a", "2,50" + kMb},
                                   {"", "0,01" + kMb}, {"b", "0,00" + kMb}};
    const LabelSums result = SumByLabel(rows, ',');
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.sums.size(), 3u);
    EXPECT_EQ(result.sums[0].label, "");
    // Rows without a label form their own group: 13 + 1 = 14.
    EXPECT_EQ(result.sums[0].hundredths, 14);
    EXPECT_EQ(result.sums[1].label, "A");
    EXPECT_EQ(result.sums[1].hundredths, 350);
    EXPECT_EQ(result.sums[2].hundredths, 0);
    EXPECT_EQ(FormatHundredths(350, ','), "3,50" + kMb);
    EXPECT_EQ(FormatHundredths(5, '.'), "0.05" + kMb);
}

TEST(Labels, FailedSizeTextKeepsWhatWasCountedBefore)
{
    // Labels are counted one after another: "x" is whole, "y" stops at its bad row, "z" never starts.
    const std::vector<Row> rows = {{"x", "1,00" + kMb}, {"y", "2,00" + kMb}, {"z", "bad" + kMb},
                                   {"y", "3,00" + kMb}, {"y", "9.99" + kMb}, {"y", "4,00" + kMb}, {"x", "5,00" + kMb}};
    const LabelSums result = SumByLabel(rows, ',');
    ASSERT_TRUE(result.error);
    EXPECT_STREQ(result.error->what(), "'9.99' is not a valid floating point value");
    ASSERT_EQ(result.sums.size(), 2u);
    // The last row still counts, 100 + 500, because "x" is finished before "y" fails.
    EXPECT_EQ(result.sums[0].hundredths, 600);
    // 200 + 300; the 4,00 after the bad row is not added.
    EXPECT_EQ(result.sums[1].hundredths, 500);
    EXPECT_EQ(LabelTotalText(result.sums[1], ','), "5,00" + kMb);
}

TEST(Labels, LabelWhoseFirstSizeTextFailsShowsZeroWithoutDecimals)
{
    const std::vector<Row> rows = {{"x", "1,00" + kMb}, {"y", "bad" + kMb}, {"y", "2,00" + kMb}};
    const LabelSums result = SumByLabel(rows, ',');
    ASSERT_TRUE(result.error);
    ASSERT_EQ(result.sums.size(), 2u);
    EXPECT_EQ(LabelTotalText(result.sums[0], ','), "1,00" + kMb);
    // Nothing was counted before the failure, so the text is "0", not "0,00".
    EXPECT_EQ(LabelTotalText(result.sums[1], ','), "0" + kMb);
}
