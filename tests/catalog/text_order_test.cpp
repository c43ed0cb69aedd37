/*
 * Checks three orderings: raw bytes for names, the same with a direction for captions, and a
 * case-blind one for listings.
 */
#include "catalog/text_order.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace catalog;

TEST(TextOrder, NamesCompareAsUnsignedBytes)
{
    EXPECT_LT(CompareNames("Abc", "abc"), 0);
    EXPECT_LT(CompareNames("\xA8\xEB\xEA\xE0", "\xC0\xE1"), 0); // Ё before А
    EXPECT_LT(CompareNames("z", "\xC0"), 0);                    // Latin before Cyrillic
    EXPECT_LT(CompareNames("ab", "abc"), 0);
    EXPECT_EQ(CompareNames("ab", "ab"), 0);
    // With signed chars FF would be -1 and sort before 7F.
    EXPECT_GT(CompareNames("\xFF", "\x7F"), 0);
}

TEST(TextOrder, CaptionsCompareInTheGivenDirection)
{
    EXPECT_EQ(CompareCaptions("b", "a", -1), -1); // descending: the greater name first
    EXPECT_EQ(CompareCaptions("a", "b", -1), 1);
    EXPECT_EQ(CompareCaptions("b", "a", 1), 1);
    EXPECT_EQ(CompareCaptions("a", "a", 1), 0);
}

TEST(TextOrder, ListingIgnoresLetterCase)
{
    std::vector<std::string> names = {"b.doc", "A.doc", "a.doc", "C.doc", "\xE0.doc", "\xC1.doc", "ab", "a_b"};
    std::sort(names.begin(), names.end(), ListingLess);
    // The underscore (5F) follows capital B (42) but precedes small b (62), so "ab" before "a_b"
    // shows letters compared as capitals.
    const std::vector<std::string> expected = {"A.doc", "a.doc", "ab", "a_b", "b.doc", "C.doc", "\xE0.doc", "\xC1.doc"};
    EXPECT_EQ(names, expected);
}
