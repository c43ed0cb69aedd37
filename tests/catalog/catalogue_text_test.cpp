// Names beyond Windows-1251: how they are held, stored line by line, ordered and searched.
#include "catalog/codec.h"
#include "catalog/line_file.h"
#include "catalog/store_files.h"
#include "catalog/text_order.h"
#include "catalog/unicode_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace catalog;

namespace {

std::string Text(std::u16string_view u) { return Utf16ToText(u).value(); }

// Names in several scripts, each with the UTF-8 bytes a file system gives them.
struct Named {
    std::u16string unicode;
    const char* utf8;
};
const Named kScripts[] = {
    {u"Beyoncé.mp3", "Beyonc\xC3\xA9.mp3"},
    {u"日本.jpg", "\xE6\x97\xA5\xE6\x9C\xAC.jpg"},
    {u"песня 🎵.ogg", "\xD0\xBF\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F \xF0\x9F\x8E\xB5.ogg"},
    {u"Ελληνικά.txt.doc", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt.doc"},
    {u"Հայերեն", "\xD5\x80\xD5\xA1\xD5\xB5\xD5\xA5\xD6\x80\xD5\xA5\xD5\xB6"},
    {u"Қазақша ә", "\xD2\x9A\xD0\xB0\xD0\xB7\xD0\xB0\xD2\x9B\xD1\x88\xD0\xB0 \xD3\x99"},
};

} // namespace

TEST(CatalogueText, PageTextIsItsOwnFormByteForByte)
{
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Utf16ToText(Cp1251ToUtf16(all)), all);
    EXPECT_FALSE(HasEscapes(all));
    EXPECT_EQ(TextToUtf16(all), Cp1251ToUtf16(all));
    EXPECT_EQ(StoredLine(all), all);
    EXPECT_EQ(LowerText(all), LowerCp1251(all));
}

TEST(CatalogueText, EveryScriptRoundTripsThroughEveryForm)
{
    for (const Named& n : kScripts) {
        const std::string text = Text(n.unicode);
        EXPECT_TRUE(HasEscapes(text));
        EXPECT_EQ(TextToUtf16(text), n.unicode);
        EXPECT_EQ(TextToUtf8(text), n.utf8);
        EXPECT_EQ(Utf8ToText(n.utf8), text);
        EXPECT_EQ(StoredLine(text), std::string(kUtf8Mark) + n.utf8); // written marked, in UTF-8...
        EXPECT_EQ(MarkedReading(StoredLine(text)), text);             // ...and read back as UTF-8
        EXPECT_EQ(Utf8Reading(n.utf8), text); // as is the same line without the mark (earlier versions)
        // Only the characters beyond the page are escaped: the Cyrillic of "песня" stays bytes.
        if (n.unicode.starts_with(u"песня")) {
            EXPECT_EQ(text.substr(0, 5), "\xEF\xE5\xF1\xED\xFF");
        }
    }
    // Joining texts gives the text of the joined string, so a folder and a name join as they are.
    EXPECT_EQ(Text(u"/музыка/") + Text(u"Beyoncé"), Text(u"/музыка/Beyoncé"));
    EXPECT_EQ(NameOfPath(Text(u"/日本/Beyoncé")), Text(u"Beyoncé"));
    EXPECT_EQ(FolderOfPath(Text(u"/日本/Beyoncé")), Text(u"/日本/"));
    EXPECT_FALSE(HasLineBreak(Text(u"/a/日本\u2028")));
    EXPECT_FALSE(IsTextFilePath(Text(u"/a/日本.txt.doc")));
    EXPECT_TRUE(IsTextFilePath(Text(u"/a/日本.TXT")));
}

TEST(CatalogueText, WhatNoTextCanHold)
{
    EXPECT_FALSE(Utf16ToText(std::u16string(1, u'\0')).has_value());
    EXPECT_FALSE(Utf16ToText(u"a\xD800").has_value()); // a lone surrogate
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "a\xFF"})
        EXPECT_FALSE(Utf8ToText(bad).has_value()) << bad;
}

// The per-line rule: a marked line is UTF-8 alone; an unmarked line (earlier versions, the
// program for Windows) is UTF-8 only when it is valid UTF-8 holding a character beyond the page,
// and then its Windows-1251 reading still comes first; every other line is Windows-1251.
TEST(CatalogueText, PerLineRule)
{
    const std::string mark(kUtf8Mark);
    struct Case {
        std::string line;
        std::vector<std::string> readings;
    } cases[] = {
        {"/home/u/plain.doc", {"/home/u/plain.doc"}},
        {"/home/u/\xCF\xF0\xE8\xE2\xE5\xF2.doc", {"/home/u/\xCF\xF0\xE8\xE2\xE5\xF2.doc"}}, // Привет in Windows-1251
        {"/home/u/\xD0\x9F\xD1\x80\xD0\xB8.doc", {"/home/u/\xD0\x9F\xD1\x80\xD0\xB8.doc"}},  // UTF-8 of "При": all in the page
        {"/home/u/Beyonc\xC3\xA9.mp3", {"/home/u/Beyonc\xC3\xA9.mp3", Text(u"/home/u/Beyoncé.mp3")}},
        {"/\xE6\x97\xA5/x", {"/\xE6\x97\xA5/x", Text(u"/日/x")}},
        {"/home/u/\xC3", {"/home/u/\xC3"}},                                                     // cut UTF-8: Windows-1251 "Г"
        {"/home/u/\xD2\xA8.doc", {"/home/u/\xD2\xA8.doc", Text(u"/home/u/Ҩ.doc")}},              // "ТЁ", unmarked: both
        // Marked: the UTF-8 reading alone, whether or not it is beyond the page.
        {mark + "/home/u/\xD2\xA8.doc", {Text(u"/home/u/Ҩ.doc")}},
        {mark + "/home/u/\xD0\xA2\xD0\x81.doc", {"/home/u/\xD2\xA8.doc"}},                      // UTF-8 of "ТЁ"
        {mark + "/home/u/Beyonc\xC3\xA9.mp3", {Text(u"/home/u/Beyoncé.mp3")}},
        // A mark before bytes that are not UTF-8 is no mark: the line as it is, as Windows-1251.
        {mark + "/home/u/\xC3", {mark + "/home/u/\xC3"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CatalogLineReadings(c.line), c.readings) << c.line;
        EXPECT_EQ(ArchiveEntriesFromLines({c.line, "", "", ""}).at(0).name, c.readings.back()) << c.line;
    }
}

// Every line the program writes reads back as the text it was written for, in the catalog file
// (one reading, or the Windows-1251 one first where it needs no mark) and in the archive file.
TEST(CatalogueText, EveryLineWrittenReadsBackAsItsText)
{
    const std::string mark(kUtf8Mark);
    struct Case {
        std::string text;
        bool marked;
    } cases[] = {
        {"/home/u/plain.doc", false},
        {"/\xCC\xF3\xE7\xFB\xEA\xE0/\xCF\xE5\xF1\xED\xFF.mp3", false}, // /Музыка/Песня.mp3
        {"/home/u/\xD2\xA8.doc", true},                                   // "ТЁ": its bytes are UTF-8 for "Ҩ"
        {"\xD2\xA8", true},
        {"/\xC2\xAB/\xD1\x8F", false}, // "В«" and "Сџ": UTF-8 for "«" and "я", both in the page
        {"/\xC2\xA1/x", true},          // "ВЎ": UTF-8 for "¡", beyond it
        {"/\xC2\xA1/\xD1\x8F", true},
        {Text(u"/home/u/Ҩ.doc"), true},
        {Text(u"/日本/Beyoncé.mp3"), true},
        {"\xEF\xBB\xBF" "abc", true}, // begins with the mark's bytes ("п»їabc")
        {"\xEF\xBB\xBF\xC3", true},
        {mark, true},
    };
    for (const Case& c : cases) {
        const std::string stored = StoredLine(c.text);
        EXPECT_EQ(NeedsMark(c.text), c.marked) << c.text;
        EXPECT_EQ(stored.starts_with(mark), c.marked) << c.text;
        if (!c.marked) {
            EXPECT_EQ(stored, c.text);
        }
        const auto readings = CatalogLineReadings(SplitLines(stored + "\r\n").at(0));
        EXPECT_EQ(readings.front(), c.text) << c.text;
        if (c.marked) {
            EXPECT_EQ(readings.size(), 1u) << c.text;
        }
        const std::deque<ArchiveEntry> archived = {{c.text, "1,00 \xCC\xE1", "\xD2\xA8", "\xD2\xA8"}};
        const auto read = ArchiveEntriesFromLines(SplitLines(ArchiveFileBytes(archived)));
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].name, c.text);
        EXPECT_EQ(read[0].label, "\xD2\xA8");
    }
}

// The catalog and archive files of Windows-1251 names are what they always were; a name beyond
// the page is one marked UTF-8 line and reads back as it was.
TEST(CatalogueText, CatalogAndArchiveFilesLineByLine)
{
    const CatalogEntry cyr{"\xCF\xE5\xF1\xED\xFF.mp3", "0,00 \xCC\xE1", "/\xCC\xF3\xE7\xFB\xEA\xE0/", "", ""};
    const CatalogEntry wide{Text(u"Beyoncé.mp3"), "0,00 \xCC\xE1", "/\xCC\xF3\xE7\xFB\xEA\xE0/", "", ""};
    const auto lines = CatalogFileLines(std::vector<CatalogEntry>{cyr, wide});
    EXPECT_EQ(JoinLines(lines), "/\xCC\xF3\xE7\xFB\xEA\xE0/\xCF\xE5\xF1\xED\xFF.mp3\r\n"
                                "\xEF\xBB\xBF/\xD0\x9C\xD1\x83\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0/Beyonc\xC3\xA9.mp3\r\n");
    const auto back = SplitLines(JoinLines(lines));
    EXPECT_EQ(CatalogLineReadings(back[0]), std::vector<std::string>{cyr.FullPath()});
    EXPECT_EQ(CatalogLineReadings(back[1]), std::vector<std::string>{wide.FullPath()});

    const std::vector<ArchiveEntry> archived = {{Text(u"日本.jpg"), "1,00 \xCC\xE1", "\xEE\xEF", "\xEC"},
                                                {"\xD2\xA8", "2,00 \xCC\xE1", "\xD2\xA8", "\xD2\xA8"}};
    const auto archiveLines = ArchiveFileLines(archived);
    EXPECT_EQ(archiveLines[0], "\xEF\xBB\xBF\xE6\x97\xA5\xE6\x9C\xAC.jpg");
    // The archived Windows-1251 "ТЁ" goes out marked, as the UTF-8 of "ТЁ", in the name, the
    // description and the label line alike; the size line stays its bytes.
    const std::string marked = "\xEF\xBB\xBF\xD0\xA2\xD0\x81";
    EXPECT_EQ(std::vector<std::string>(archiveLines.begin() + 1, archiveLines.end()),
              (std::vector<std::string>{"1,00 \xCC\xE1", "\xEE\xEF", "\xEC", marked, "2,00 \xCC\xE1", marked, marked}));
    // The bytes the program writes are those lines joined, built in one buffer.
    EXPECT_EQ(ArchiveFileBytes(std::deque<ArchiveEntry>(archived.begin(), archived.end())), JoinLines(archiveLines));
    const auto read = ArchiveEntriesFromLines(SplitLines(JoinLines(archiveLines)));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, archived[0].name);
    EXPECT_EQ(read[1].name, "\xD2\xA8");
    // "ТЁ" (D2 A8, valid UTF-8 for U+04A8) comes back as "ТЁ" in every line.
    EXPECT_EQ(read[1].description, "\xD2\xA8");
    EXPECT_EQ(read[1].label, "\xD2\xA8");
}

TEST(CatalogueText, CaseMappingsAgreeWithThePageForItsCharacters)
{
    for (int b = 1; b < 256; ++b) {
        const char16_t ch = Cp1251ToUnicode(static_cast<unsigned char>(b));
        const auto lowered = UnicodeToCp1251(static_cast<char16_t>(UnicodeLower(ch)));
        ASSERT_TRUE(lowered.has_value()) << b;
        EXPECT_EQ(*lowered, LowerCp1251(static_cast<unsigned char>(b))) << b;
    }
    EXPECT_EQ(UnicodeLower(U'É'), U'é');
    EXPECT_EQ(UnicodeLower(U'Ω'), U'ω');
    EXPECT_EQ(UnicodeLower(U'Ա'), U'ա');
    EXPECT_EQ(UnicodeUpper(U'ә'), U'Ә');
    EXPECT_EQ(LowerText(Text(u"BEYONCÉ")), Text(u"beyoncé"));
    EXPECT_EQ(LowerText(Text(u"ΕΛΛΗΝΙΚΆ Ё")), Text(u"ελληνικά ё"));
    EXPECT_EQ(LowerText(Text(u"\u212A")), "k"); // the Kelvin sign lower-cases into the page
    EXPECT_NE(LowerText("\xA8"), LowerText("\xC5")); // Ё and Е stay different
}

TEST(CatalogueText, NameOrderExtendsTheByteOrder)
{
    // Ascending: the page's characters by their bytes (Ё 0xA8 before А 0xC0, capitals before
    // small letters), then every other character by its code point.
    const std::vector<std::string> ascending = {
        "A", "a", "\xA8", "\xC0", "\xE0", "\xFF", "\xFF" "a", Text(u"\u00C9"), Text(u"\u00E9"), Text(u"\u0391"),
        Text(u"\u0531"), Text(u"\u65E5"), Text(u"\U0001F3B5"),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(CompareNames(ascending[i], ascending[j]), expected) << i << " " << j;
        }
    // A name that holds a character beyond the page after a common beginning.
    EXPECT_LT(CompareNames("ab\xFF", Text(u"abé")), 0);
    EXPECT_LT(CompareNames("ab", Text(u"abé")), 0);
    EXPECT_LT(CompareNames(Text(u"éa"), Text(u"éb")), 0);
    EXPECT_EQ(CompareCaptions(Text(u"é"), "z", -1), -1);
    // Listing order ignores case for every alphabet.
    EXPECT_TRUE(ListingLess(Text(u"élan"), Text(u"Ω")));
    EXPECT_TRUE(ListingLess(Text(u"Élan"), Text(u"élan")) != ListingLess(Text(u"élan"), Text(u"Élan")));
    EXPECT_TRUE(ListingLess(Text(u"ωa"), Text(u"Ωb")));
    EXPECT_TRUE(ListingLess("b", Text(u"Бé")));
}
