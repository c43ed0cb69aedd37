/*
 * Checks the folder walk, the size and occupancy queries, the path conversions and two ways of
 * renaming, mostly against real files and links on disk. A fixture gives each test that needs the
 * disk an empty folder of its own; the test lays out a small tree there, then walks it or calls
 * the functions on its paths. Paths come in two forms, native bytes for the file system and
 * Windows-1251 text for comparing names. The rename tests build on the same fixture and run once
 * for each way of renaming.
 */
#include "shell/file_system.h"
#include "shell/native_path.h"
#include "support/child_process.h"

#include "catalog/error.h"
#include "catalog/line_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps runs side by side apart, and remove_all clears anything left under
        // the same name. For a parameterised test the name holds a slash, as in NeverReplaces/0,
        // so the path gains a level and create_directories has to make both.
        root = fs::temp_directory_path() /
               (std::string("walk_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void Touch(const fs::path& relative, std::size_t size = 0)
    {
        fs::create_directories((root / relative).parent_path());
        // The stream is a temporary that closes at the end of the statement, so the file has its
        // full size when Touch returns.
        std::ofstream(root / relative, std::ios::binary) << std::string(size, 'x');
    }
    // The walk's files, relative to the root, as Windows-1251.
    std::vector<std::string> Walk()
    {
        std::vector<std::string> seen;
        shell::FolderWalk walk;
        // With the slash included, cutting start.size() bytes from a reported path leaves the name
        // relative to the root. The length is that of the Windows-1251 text, since p.text is what
        // gets cut.
        const std::string start = *shell::FromNative(root.string()) + "/";
        walk.onFile = [&](const shell::PathForms& p) {
            // Both forms name the same file: the bytes are the text's own.
            EXPECT_EQ(p.native, shell::ToNative(p.text));
            seen.push_back(p.text.substr(start.size()));
            return true;
        };
        EXPECT_TRUE(walk.Run(shell::FormsOfText(start)));
        return seen;
    }
    fs::path root;
};

TEST_F(FileSystemTest, WalksDepthFirstInCaseBlindNameOrder)
{
    for (const char* f : {"b.doc", "A.doc", "c/z.doc", "C.txt", "a.doc", ".profile", ".git/config", "D/e.doc"})
        Touch(f);
    // Files and folders share one order, and a folder is entered at its own place: c comes before
    // C.txt. Names equal but for case still have a fixed order, A.doc before a.doc. The hidden
    // file .profile is reported, while the hidden folder .git is not entered.
    const std::vector<std::string> expected = {".profile", "A.doc", "a.doc", "b.doc", "c/z.doc", "C.txt", "D/e.doc"};
    EXPECT_EQ(Walk(), expected);
}

TEST_F(FileSystemTest, FollowsLinksToFoldersWithoutLooping)
{
    Touch("sub/f.doc");
    fs::create_directory_symlink(root, root / "sub" / "up");   // back to the top: a loop
    fs::create_directory_symlink(root / "sub", root / "again"); // a second way into sub
    // sub is walked twice, by way of again and by its own name, so having been visited before does
    // not bar a folder. What is not entered is up, which leads back to the root being walked.
    const std::vector<std::string> expected = {"again/f.doc", "sub/f.doc"};
    EXPECT_EQ(Walk(), expected);
}

TEST_F(FileSystemTest, PassesOverNamesNoEntryCanHold)
{
    Touch("ok.doc");
    Touch("line\nbreak.doc");
    Touch("\xE2\x9C\x93.doc");              // ✓ is not in the code page: held escaped
    Touch(std::string("bad\xFF" "bytes.doc")); // not valid in the file system's encoding
    Touch(std::string("\xC3(/in.doc"));        // nor is this folder's name
    Touch("\xD0\x9F\xD1\x80\xD0\xB8.doc");     // При.doc: Cyrillic stays Windows-1251
    // The length 8 is given because the escaped name starts with a zero byte, where a plain
    // literal would end: one zero, three bytes of UTF-8 and four of ".doc". It sorts last although
    // zero is the lowest byte, so the order is not that of the Windows-1251 bytes.
    const std::vector<std::string> expected = {"ok.doc", "\xCF\xF0\xE8.doc", std::string("\0\xE2\x9C\x93.doc", 8)};
    EXPECT_EQ(Walk(), expected);
}

TEST_F(FileSystemTest, OnlyRegularFilesHaveASize)
{
    Touch("five", 5);
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_symlink(root / "five", root / "link");
    EXPECT_EQ(shell::RegularFileSize((root / "five").string()), 5u);
    // The size is that of the file the link leads to, not of the link.
    EXPECT_EQ(shell::RegularFileSize((root / "link").string()), 5u);
    EXPECT_FALSE(shell::RegularFileSize((root / "pipe").string()));
    EXPECT_FALSE(shell::RegularFileSize(root.string()));
    EXPECT_FALSE(shell::RegularFileSize((root / "missing").string()));
    EXPECT_TRUE(shell::IsFolder(root.string()));
}

TEST_F(FileSystemTest, StopsWhenAsked)
{
    Touch("a");
    Touch("b");
    int calls = 0;
    shell::FolderWalk walk;
    // The first call gives 1 < 1, which is false, so the walk ends at the first file and Run
    // returns false.
    walk.onFile = [&](const shell::PathForms&) { return ++calls < 1; };
    EXPECT_FALSE(walk.Run(*shell::FormsOfNative(root.string() + "/")));
    EXPECT_EQ(calls, 1);
}

TEST_F(FileSystemTest, StopsWhenAskedAsAFolderOpens)
{
    Touch("a.doc");
    Touch("sub/b.doc");
    Touch("z.doc");
    int folders = 0;
    std::vector<std::string> files;
    shell::FolderWalk walk;
    walk.onFile = [&](const shell::PathForms& p) {
        files.push_back(p.text.substr(p.text.rfind('/') + 1));
        return true;
    };
    // The root counts as the first folder, so 1 < 2 lets the walk begin and 2 < 2 stops it at sub.
    // By then a.doc has been reported; sub/b.doc and z.doc are not.
    walk.onFolder = [&] { return ++folders < 2; }; // stop as "sub" opens
    EXPECT_FALSE(walk.Run(*shell::FormsOfNative(root.string() + "/")));
    EXPECT_EQ(folders, 2);
    EXPECT_EQ(files, std::vector<std::string>{"a.doc"});
}

// A file gone between the walk's listing and the size query is passed over; the walk goes on.
TEST_F(FileSystemTest, FileVanishingDuringTheWalkIsPassedOver)
{
    Touch("a.doc", 1);
    Touch("b.doc", 2);
    Touch("c.doc", 3);
    std::vector<std::string> sized;
    shell::FolderWalk walk;
    walk.onFile = [&](const shell::PathForms& p) {
        // b.doc is removed while a.doc is being reported. If the walk still hands it over, its
        // size query comes back empty, and returning true regardless lets the walk reach c.doc.
        if (p.text.ends_with("a.doc")) fs::remove(root / "b.doc");
        if (shell::RegularFileSize(p.native)) sized.push_back(p.text.substr(p.text.rfind('/') + 1));
        return true;
    };
    EXPECT_TRUE(walk.Run(*shell::FormsOfNative(root.string() + "/")));
    EXPECT_EQ(sized, (std::vector<std::string>{"a.doc", "c.doc"}));
}

// Links that loop (a link to itself, two links to each other) are no files: the walk passes
// them by, and a save to such a path fails with the reason and replaces no link.
TEST_F(FileSystemTest, LinkLoopsArePassedOverAndNeverReplaced)
{
    Touch("ok.doc");
    fs::create_symlink(root / "self", root / "self");
    fs::create_symlink(root / "two", root / "one");
    fs::create_symlink(root / "one", root / "two");
    // The looping links do reach onFile under their own names; it is the size query that turns
    // them down, on the next line.
    EXPECT_EQ(Walk(), (std::vector<std::string>{"ok.doc", "one", "self", "two"}));
    for (const char* name : {"self", "one", "two"}) EXPECT_FALSE(shell::RegularFileSize((root / name).string()));
    try {
        catalog::SaveToFile((root / "self").string(), {"x"}, "self");
        FAIL();
    } catch (const catalog::Error& e) {
        EXPECT_STREQ(e.what(), "Cannot create file \"self\". Too many levels of symbolic links");
    }
    // is_symlink looks at the link without following it, so a save that had put a regular file in
    // its place would show here.
    EXPECT_TRUE(fs::is_symlink(root / "self"));
    EXPECT_EQ(fs::read_symlink(root / "one"), root / "two");
}

// A folder the user may not read adds nothing, and the rest of the tree is still walked.
TEST_F(FileSystemTest, FolderWithoutReadPermissionIsPassedOver)
{
    Touch("a.doc");
    Touch("closed/secret.doc");
    Touch("open/b.doc");
    fs::permissions(root / "closed", fs::perms::owner_write | fs::perms::owner_exec);
    // Permission bits do not hold back root, so the walk runs after a change of user, in a child
    // so that this process keeps its rights for TearDown. Exit code 9 means the change failed, 10
    // that the walk gave other files.
    const int code = test_support::RunInChild([&] {
        if (!test_support::DropToNobody()) return 9;
        return Walk() == std::vector<std::string>{"a.doc", "open/b.doc"} ? 0 : 10;
    });
    EXPECT_EQ(code, 0);
}

TEST(NativePath, RoundTripsCodePageText)
{
    // The byte 98 has no character assigned in Windows-1251, yet it has to survive the way to
    // native form and back.
    const std::string cp = "/home/\xCF\xF0\xE8\xE2\xE5\xF2/\xA8\x98.doc";
    EXPECT_EQ(shell::FromNative(shell::ToNative(cp)), cp);
    EXPECT_FALSE(shell::FromNative("/tmp/a\nb"));
}

// FileSystemTest is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base. Rename gives 0 or an errno value, the same for both ways.
class RenameTest : public FileSystemTest, public ::testing::WithParamInterface<int> {
protected:
    int Rename(const std::string& from, const std::string& to)
    {
        return GetParam() == 0 ? shell::RenameNoReplace(from, to) : shell::RenameByLink(from, to);
    }
};

TEST_P(RenameTest, NeverReplaces)
{
    Touch("a.doc", 3);
    Touch("taken.doc", 5);
    fs::create_directory(root / "folder");
    // The target does not exist. A check that follows links would call this name free, so the link
    // itself has to count as occupying it.
    fs::create_symlink(root / "nowhere", root / "link.doc");
    const std::string from = (root / "a.doc").string();
    for (const char* name : {"taken.doc", "folder", "link.doc"}) {
        EXPECT_EQ(Rename(from, (root / name).string()), EEXIST) << name;
        EXPECT_TRUE(shell::Occupied((root / name).string()));
    }
    EXPECT_EQ(fs::file_size(root / "a.doc"), 3u);
    EXPECT_EQ(fs::file_size(root / "taken.doc"), 5u);
    EXPECT_TRUE(fs::is_directory(root / "folder"));
    EXPECT_TRUE(fs::is_symlink(root / "link.doc"));

    // After three refusals the source is still there to be renamed. On success the old name has to
    // be gone, also where the new one was made as a link, so the next attempt from it gives
    // ENOENT.
    EXPECT_EQ(Rename(from, (root / "b.doc").string()), 0);
    EXPECT_FALSE(shell::Occupied(from));
    EXPECT_EQ(fs::file_size(root / "b.doc"), 3u);
    EXPECT_EQ(Rename(from, (root / "c.doc").string()), ENOENT);
}

// 0: the flagged rename; 1: the link fallback.
INSTANTIATE_TEST_SUITE_P(BothWays, RenameTest, ::testing::Values(0, 1));
