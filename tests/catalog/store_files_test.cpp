#include "catalog/store_files.h"

#include <gtest/gtest.h>

using namespace catalog;

TEST(StoreFiles, ArchiveGroupsOfFour)
{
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
