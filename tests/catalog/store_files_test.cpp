/*
 * Checks how catalogue and archive rows turn into file lines and back, and how paths are split and
 * classified. Archive text goes through SplitLines into entries of four lines each, and the
 * writers must reproduce the same lines or bytes. Catalog rows are only written here, one full
 * path each.
 */
#include "catalog/line_file.h"
#include "catalog/store_files.h"

#include <gtest/gtest.h>

using namespace catalog;

TEST(StoreFiles, ArchiveGroupsOfFour)
{
    // Nine lines make two entries: 4 + 4, and the ninth, short of a whole group, is dropped. The
    // empty fourth line still counts, as an empty label.
    const std::vector<std::string> nine = {"a", "1,00 \xCC\xE1", "d", "", "b", "2", "e", "l", "stray"};
    const auto entries = ArchiveEntriesFromLines(nine);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].label, "");
    EXPECT_EQ(entries[1].name, "b");
    EXPECT_EQ(entries[1].label, "l");
    EXPECT_EQ(ArchiveFileLines(entries), std::vector<std::string>(nine.begin(), nine.begin() + 8));
    EXPECT_TRUE(ArchiveEntriesFromLines({"a", "b", "c"}).empty());
}

TEST(StoreFiles, CatalogLinesAreFullPaths)
{
    // The folder keeps its trailing slash, so folder and name join without a separator; equal rows
    // are both written.
    CatalogEntry e{"f.doc", "0,00 \xCC\xE1", "/home/u/", "", ""};
    EXPECT_EQ(CatalogFileLines(std::vector<CatalogEntry>{e, e}), (std::vector<std::string>{"/home/u/f.doc", "/home/u/f.doc"}));
}

TEST(StoreFiles, TextFilesAndPathParts)
{
    for (const char* p : {"/a/notes.txt", "/a/NOTES.TXT", "/a/b.TxT", ".txt", "/a/photo.jpg.txt"})
        EXPECT_TRUE(IsTextFilePath(p)) << p;
    for (const char* p : {"/a/txt", "/a/b.txt.bak", "/a/b.tx", "txt"}) EXPECT_FALSE(IsTextFilePath(p)) << p;
    EXPECT_EQ(NameOfPath("/home/u/f.doc"), "f.doc");
    EXPECT_EQ(FolderOfPath("/home/u/f.doc"), "/home/u/");
    EXPECT_EQ(FolderOfPath("/f"), "/");
    EXPECT_TRUE(HasLineBreak("/a/b\nc"));
    EXPECT_TRUE(HasLineBreak("/a/b\rc"));
    EXPECT_FALSE(HasLineBreak("/a/b c"));
}

// A description or a label beyond the code page (from a UTF-8 description file, or typed) goes
// to the archive file by the per-line rule of names and reads back exactly; a Windows-1251 one
// is written byte for byte.
TEST(StoreFiles, ArchiveDescriptionsAndLabelsInAnyScript)
{
    const std::string japan = *Utf8ToText("\xE6\x97\xA5\xE6\x9C\xAC");  // 日本
    const std::string cafe = *Utf8ToText("Caf\xC3\xA9");                 // Café
    // Unmarked, the bytes D2 A8 would read back as one UTF-8 character, so this label needs the
    // mark although it fits Windows-1251.
    const std::string capitals = "\xD2\xA8";                              // "ТЁ", its bytes UTF-8
    const std::deque<ArchiveEntry> entries = {
        {"a.doc", "1,00 \xCC\xE1", japan + "," + cafe, cafe},
        {"b.doc", "2", "\xEE\xE4\xED\xE0", capitals},
    };
    const std::string bytes = ArchiveFileBytes(entries);
    EXPECT_EQ(bytes, "a.doc\r\n1,00 \xCC\xE1\r\n" + std::string(kUtf8Mark) + "\xE6\x97\xA5\xE6\x9C\xAC,Caf\xC3\xA9\r\n" +
                         std::string(kUtf8Mark) + "Caf\xC3\xA9\r\nb.doc\r\n2\r\n\xEE\xE4\xED\xE0\r\n" +
                         std::string(kUtf8Mark) + "\xD0\xA2\xD0\x81\r\n");
    const auto back = ArchiveEntriesFromLines(SplitLines(bytes));
    // Stops the test here on a wrong count, since the loop indexes both entries.
    ASSERT_EQ(back.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back[i].description, entries[i].description);
        EXPECT_EQ(back[i].label, entries[i].label);
    }
    // Both ways of writing must agree, marks and line ends included.
    EXPECT_EQ(JoinLines(ArchiveFileLines({entries.begin(), entries.end()})), bytes);
}
