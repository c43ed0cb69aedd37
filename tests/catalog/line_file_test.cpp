#include "catalog/error.h"
#include "catalog/line_file.h"
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1); // no temporary left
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

// What the folder holds besides the named files: a temporary left behind would show here.
std::vector<std::string> Listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A link planted where a temporary file might go is never written through, and the catalog
// file stays a file.
TEST_F(LineFileTest, PlantedLinkIsNotWrittenThrough)
{
    const fs::path path = dir / "list.ini";
    SaveToFile(path.string(), {"keep"});
    std::ofstream(dir / "victim", std::ios::binary) << "precious";
    fs::create_symlink(dir / "victim", dir / "list.ini.~new");
    SaveToFile(path.string(), {"new"});
    EXPECT_EQ(Read(dir / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(Read(path), "new\r\n");
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"list.ini", "list.ini.~new", "victim"}));
}

// Two copies of the program closing at once: each writes its own temporary file, so the file
// is always one writer's whole text.
TEST_F(LineFileTest, WritersAtTheSameMomentEachLeaveAWholeFile)
{
    const fs::path path = dir / "list.ini";
    std::vector<std::string> texts;
    for (char c : {'a', 'b', 'c', 'd'}) texts.push_back(std::string(300000, c) + "\r\n");
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (const std::string& text : texts)
        writers.emplace_back([&, text] {
            for (int i = 0; i < 20; ++i) {
                try {
                    ReplaceFile(path.string(), text);
                } catch (const Error&) {
                    ++failures;
                }
            }
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures, 0);
    EXPECT_NE(std::find(texts.begin(), texts.end(), Read(path)), texts.end());
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"list.ini"});
}

namespace {

// Child exit codes of the write-failure cases.
enum Outcome { kOk = 0, kNotThrown = 10, kWrongMessage, kOldTextChanged, kLeftovers, kNoLimit };

int ExpectFailedWriteKeeps(const fs::path& path, const std::string& oldText, const std::vector<std::string>& keep)
{
    try {
        SaveToFile(path.string(), {std::string(200000, 'x')});
        return kNotThrown;
    } catch (const Error& e) {
        if (std::string(e.what()) != "Stream write error") return kWrongMessage;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str() != oldText) return kOldTextChanged;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names == keep ? kOk : kLeftovers;
}

} // namespace

// A full disk or a file-size limit stops the write part-way: the old file stays whole and no
// temporary file is left behind, whether the file is replaced or, in a folder that takes no new
// file, overwritten in place.
TEST_F(LineFileTest, FullDiskOrSizeLimitLeavesOldFileWhole)
{
    using test_support::RunInChild;
    const fs::path path = dir / "list.ini";
    const std::string oldText = "keep\r\n";
    struct Case {
        const char* name;
        bool tmpfs;    // else a file-size limit
        bool inPlace;  // the folder refuses a new file
    } cases[] = {{"size limit", false, false}, {"size limit, in place", false, true},
                 {"full disk", true, false},   {"full disk, in place", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = RunInChild([&] {
            if (c.tmpfs && !test_support::MountTmpfs(dir.string(), "64k")) return test_support::kSkipped;
            { std::ofstream(path, std::ios::binary) << oldText; }
            std::vector<std::string> keep = {"list.ini"};
            if (c.tmpfs) {
                // Fill the disk; a few bytes of room are left, not enough for the new text.
                std::ofstream filler(dir / "filler", std::ios::binary);
                const std::string block(4096, 'f');
                while (filler.write(block.data(), block.size())) {}
                keep.insert(keep.begin(), "filler");
            } else if (!test_support::LimitFileSize(100000)) {
                return int(kNoLimit);
            }
            if (c.inPlace) {
                ::chown(path.c_str(), test_support::kNobody, test_support::kNobody);
                ::chmod(dir.c_str(), 0555);
                if (!test_support::DropToNobody()) return int(kNoLimit);
            }
            return ExpectFailedWriteKeeps(path, oldText, keep);
        });
        if (code == test_support::kSkipped) {
            std::printf("%s: no tmpfs may be mounted here, passed over\n", c.name);
            continue;
        }
        EXPECT_EQ(code, kOk);
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

// A folder that takes no new file, with a file that may be written: its content is replaced in
// place rather than lost; longer and shorter texts both come out exact.
TEST_F(LineFileTest, FolderWithoutWritePermissionStillSavesAWritableFile)
{
    const fs::path path = dir / "list.ini";
    std::ofstream(path, std::ios::binary) << "old text\r\n";
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::chown(path.c_str(), test_support::kNobody, test_support::kNobody), ::geteuid() == 0 ? 0 : -1);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const int code = test_support::RunInChild([&] {
        if (!test_support::DropToNobody()) return 9;
        SaveToFile(path.string(), {"a much longer new text", "two"});
        if (Read(path) != "a much longer new text\r\ntwo\r\n") return 10;
        SaveToFile(path.string(), {"short"});
        return Read(path) == "short\r\n" ? 0 : 11;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(path), "short\r\n");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"list.ini"});
}

// Neither the folder nor the file may be written: the error names the file, the old text stays.
TEST_F(LineFileTest, NothingWritableKeepsOldFileAndSaysSo)
{
    const fs::path path = dir / "list.ini";
    std::ofstream(path, std::ios::binary) << "keep\r\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::others_read);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    const int code = test_support::RunInChild([&] {
        if (!test_support::DropToNobody()) return 9;
        try {
            SaveToFile(path.string(), {"lost"}, "list.ini");
            return 10;
        } catch (const Error& e) {
            return std::string(e.what()) == "Cannot create file \"list.ini\". Permission denied" ? 0 : 11;
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(path), "keep\r\n");
}
