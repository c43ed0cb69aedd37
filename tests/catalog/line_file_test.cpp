#include "catalog/error.h"
#include "catalog/line_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace catalog;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(LineFile, SplitsByEveryKindOfBreak)
{
    struct Case {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\n\r\n", {"", ""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {std::string("\0a", 2), {}},
        {" a \t", {" a \t"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitLines(c.bytes), c.lines);
    EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

class LineFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              (std::string("line_file_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
};

TEST_F(LineFileTest, WritesCrLfAfterEveryLineAndReadsBack)
{
    const std::string path = (dir / "list.ini").string();
    const Lines lines = {"/a/\xCF\xF0\xE8.doc", "", "x"};
    SaveToFile(path, lines);
    EXPECT_EQ(Read(path), "/a/\xCF\xF0\xE8.doc\r\n\r\nx\r\n");
    EXPECT_EQ(LoadFromFile(path), lines);
    EXPECT_FALSE(fs::exists(path + ".~new"));
}

TEST_F(LineFileTest, ReplacingKeepsPermissionsAndWritesThroughLinks)
{
    const fs::path real = dir / "real.arc";
    SaveToFile(real.string(), {"old"});
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, dir / "link.arc");
    SaveToFile((dir / "link.arc").string(), {"new"});
    EXPECT_TRUE(fs::is_symlink(dir / "link.arc"));
    EXPECT_EQ(Read(real), "new\r\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(LineFileTest, OpenErrorNamesFileAndReason)
{
    fs::create_directory(dir / "folder.ini");
    try {
        LoadFromFile((dir / "folder.ini").string(), "shown.ini");
        FAIL();
    } catch (const Error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Cannot open file \"shown.ini\". ", 0), 0u) << message;
        EXPECT_NE(message.back(), '.');
    }
}

TEST_F(LineFileTest, FailedCreateLeavesOldFileWhole)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    const fs::path path = dir / "list.ini";
    SaveToFile(path.string(), {"keep"});
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(SaveToFile(path.string(), {"lost"}), Error);
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(Read(path), "keep\r\n");
}

TEST_F(LineFileTest, CreateErrorWhenFolderIsMissing)
{
    try {
        SaveToFile((dir / "no" / "x.ini").string(), {"a"}, "x.ini");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"x.ini\". ", 0), 0u) << e.what();
    }
}

TEST_F(LineFileTest, CreateErrorWhenTargetIsAFolder)
{
    fs::create_directory(dir / "x.ini");
    try {
        SaveToFile((dir / "x.ini").string(), {"a"}, "x.ini");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"x.ini\". ", 0), 0u) << e.what();
    }
}

// A full disk: the write fails, the message is the stream's, and the old file stays whole.
TEST_F(LineFileTest, FullDiskLeavesOldFileWhole)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP();
    // The temporary file is path + ".~new"; make it a link to /dev/full, which takes no byte.
    const fs::path path = dir / "list.ini";
    SaveToFile(path.string(), {"keep"});
    fs::create_symlink("/dev/full", dir / "list.ini.~new");
    try {
        SaveToFile(path.string(), {std::string(100000, 'x')});
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
    EXPECT_EQ(Read(path), "keep\r\n");
}
