#include "catalog/description.h"
#include "catalog/error.h"
#include "catalog/file_io.h"
#include "catalog/line_file.h"
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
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
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_'); // a case of a table of cases
        dir = fs::temp_directory_path() / ("line_file_" + name + "_" + std::to_string(::getpid()));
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

// The writer's own temporary names, seen through its test hook; the hook is cleared again when
// the recorder goes.
struct TemporaryNames {
    std::vector<std::string> names;
    std::function<void(FileIoStep, const std::string&)> also; // run at every step after recording
    TemporaryNames()
    {
        SetFileIoHook([this](FileIoStep step, const std::string& path) {
            if (step == FileIoStep::Temporary) names.push_back(path);
            if (also) also(step, path);
        });
    }
    ~TemporaryNames() { SetFileIoHook(nullptr); }
};

// A link planted at the very name the writer picked for its temporary file, the moment before it
// creates it, is never written through: the writer takes another name, and the catalog file stays
// a file.
TEST_F(LineFileTest, PlantedLinkIsNotWrittenThrough)
{
    const fs::path path = dir / "list.ini";
    SaveToFile(path.string(), {"keep"});
    std::ofstream(dir / "victim", std::ios::binary) << "precious";
    TemporaryNames seen;
    seen.also = [&](FileIoStep step, const std::string& temporary) {
        if (step == FileIoStep::Temporary && seen.names.size() == 1) fs::create_symlink(dir / "victim", temporary);
    };
    SaveToFile(path.string(), {"new"});
    ASSERT_EQ(seen.names.size(), 2u); // the planted name was given up
    const std::string planted = fs::path(seen.names[0]).filename().string();
    EXPECT_EQ(planted.rfind(".list.ini.~", 0), 0u) << planted;
    EXPECT_EQ(Read(dir / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(Read(path), "new\r\n");
    std::vector<std::string> expected = {planted, "list.ini", "victim"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(dir), expected);
}

// When the last step, the rename over the old file, fails (here a folder took the file's place a
// moment before), the temporary file is removed, and the folder is left as it is.
TEST_F(LineFileTest, TemporaryIsRemovedWhenTheRenameFails)
{
    const fs::path path = dir / "list.ini";
    SaveToFile(path.string(), {"keep"});
    TemporaryNames seen;
    seen.also = [&](FileIoStep step, const std::string& target) {
        if (step != FileIoStep::Rename || target != path.string()) return;
        fs::remove(path);
        fs::create_directory(path);
        std::ofstream(path / "inside", std::ios::binary) << "inside";
    };
    try {
        SaveToFile(path.string(), {"new"}, "list.ini");
        FAIL() << "the rename over a folder succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"list.ini\". ", 0), 0u) << e.what();
    }
    ASSERT_EQ(seen.names.size(), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(seen.names[0])));
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"list.ini"});
    EXPECT_EQ(Read(path / "inside"), "inside");
}

// A write told which file it may replace replaces that one only: a file put at the path between
// the caller's look and the rename (where the caller saw none, or saw another) is kept, the write
// fails with "File exists", and no temporary is left.
TEST_F(LineFileTest, NothingButTheFileSeenIsReplaced)
{
    struct Case {
        const char* name;
        bool oldFile;   // a file is there when the caller looks
        bool planted;   // another file takes the path just before the rename
    } cases[] = {{"none seen, one planted", false, true},
                 {"one seen, another planted", true, true},
                 {"one seen, still there", true, false},
                 {"none seen, none planted", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path path = dir / "a.doc.txt";
        if (c.oldFile) std::ofstream(path, std::ios::binary) << "old";
        const FileStatus seenThere = StatusOf(path.string());
        TemporaryNames seen;
        seen.also = [&](FileIoStep step, const std::string& target) {
            if (!c.planted || step != FileIoStep::Rename || target != path.string()) return;
            // Made beside and renamed over, so it cannot be given the old file's freed inode.
            std::ofstream(dir / "planted", std::ios::binary) << "planted";
            fs::rename(dir / "planted", path);
        };
        bool failed = false;
        try {
            ReplaceFile(path.string(), "new", "a.doc.txt", seenThere);
        } catch (const Error& e) {
            failed = true;
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"a.doc.txt\". File exists");
        }
        EXPECT_EQ(failed, c.planted);
        EXPECT_EQ(Read(path), c.planted ? "planted" : "new");
        EXPECT_EQ(Listing(dir), std::vector<std::string>{"a.doc.txt"});
    }
}

// A replaced file keeps its owner and group; a file with several hard links stays one file; and
// where the writer may not give the new file the old owner and group (a file shared through its
// group), the content is replaced in place, so both are kept.
TEST_F(LineFileTest, ReplacingKeepsOwnerGroupAndHardLinks)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of another owner are made with chown";
    const fs::path owned = dir / "owned.txt";
    std::ofstream(owned, std::ios::binary) << "old";
    ASSERT_EQ(::chown(owned.c_str(), test_support::kNobody, test_support::kNobody), 0);
    ASSERT_EQ(::chmod(owned.c_str(), 0640), 0);
    SaveToFile(owned.string(), {"new"});
    struct stat st {};
    ASSERT_EQ(::stat(owned.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, test_support::kNobody);
    EXPECT_EQ(st.st_gid, test_support::kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Read(owned), "new\r\n");

    const fs::path linked = dir / "linked.txt";
    std::ofstream(linked, std::ios::binary) << "old";
    fs::create_hard_link(linked, dir / "other name.txt");
    ASSERT_EQ(::stat(linked.c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    SaveToFile(linked.string(), {"a longer new text"});
    EXPECT_EQ(Read(dir / "other name.txt"), "a longer new text\r\n");
    ASSERT_EQ(::stat(linked.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_nlink, 2u);

    // Root's file, shared with the group nogroup; written by nobody, a member of that group.
    const fs::path shared = dir / "shared.txt";
    std::ofstream(shared, std::ios::binary) << "old text";
    ASSERT_EQ(::chown(shared.c_str(), 0, test_support::kNobody), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0660), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const int code = test_support::RunInChild([&] {
        if (!test_support::DropToNobody()) return 9;
        SaveToFile(shared.string(), {"new"});
        return 0;
    });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, test_support::kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(Read(shared), "new\r\n");
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"linked.txt", "other name.txt", "owned.txt", "shared.txt"}));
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
        SaveToFile(path.string(), {std::string(200000, 'x')}, "list.ini");
        return kNotThrown;
    } catch (const Error& e) {
        // The message names the file and the reason.
        const std::string message = e.what();
        if (message != "Stream write error in file \"list.ini\". File too large" &&
            message != "Stream write error in file \"list.ini\". No space left on device")
            return kWrongMessage;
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

struct WriteFailure {
    const char* name;
    bool tmpfs;   // else a file-size limit
    bool inPlace; // the file has a second hard link, so it is rewritten in place
};

class FailedWriteTest : public LineFileTest, public ::testing::WithParamInterface<WriteFailure> {};

} // namespace

// A full disk or a file-size limit stops the write part-way: the old file stays whole and no
// temporary file or copy of the old content is left behind, whether the file is replaced or, with
// a second hard link, overwritten in place.
TEST_P(FailedWriteTest, FullDiskOrSizeLimitLeavesOldFileWhole)
{
    const WriteFailure c = GetParam();
    const fs::path path = dir / "list.ini";
    const std::string oldText = "keep\r\n";
    const int code = test_support::RunInChild([&] {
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
            fs::create_hard_link(path, dir / "second name.ini");
            keep.push_back("second name.ini");
            std::sort(keep.begin(), keep.end());
        }
        return ExpectFailedWriteKeeps(path, oldText, keep);
    });
    if (code == test_support::kSkipped)
        GTEST_SKIP() << "no tmpfs may be mounted here (needs a private mount namespace: CAP_SYS_ADMIN)";
    EXPECT_EQ(code, kOk);
}

INSTANTIATE_TEST_SUITE_P(LineFileTest, FailedWriteTest,
                         ::testing::Values(WriteFailure{"SizeLimit", false, false}, WriteFailure{"SizeLimitInPlace", false, true},
                                           WriteFailure{"FullDisk", true, false}, WriteFailure{"FullDiskInPlace", true, true}),
                         [](const ::testing::TestParamInfo<WriteFailure>& info) { return std::string(info.param.name); });

// A folder that takes no new file takes no copy of the old content either, so the file is not
// rewritten in place there, where a kill could tear it: the write is refused, naming the file,
// and the old text stays.
TEST_F(LineFileTest, FolderWithoutWritePermissionKeepsAWritableFileAndSaysSo)
{
    const fs::path path = dir / "list.ini";
    std::ofstream(path, std::ios::binary) << "old text\r\n";
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::chown(path.c_str(), test_support::kNobody, test_support::kNobody), ::geteuid() == 0 ? 0 : -1);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const int code = test_support::RunInChild([&] {
        if (!test_support::DropToNobody()) return 9;
        try {
            SaveToFile(path.string(), {"a much longer new text", "two"}, "list.ini");
            return 10;
        } catch (const Error& e) {
            return std::string(e.what()) == "Cannot create file \"list.ini\". Permission denied" ? 0 : 11;
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(path), "old text\r\n");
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

// A rewrite in place (a file of two hard links; a file its group shares, written by a member who
// cannot keep its owner) killed at each of its steps: the next read, a catalog load or a
// description read, gives the old text or the new one whole through both names, never the new
// text followed by the old tail, and leaves no copy of the old content behind.
TEST_F(LineFileTest, InPlaceRewriteKilledAtAnyStepReadsBackWhole)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the shared file belongs to root and is written by nobody";
    const std::string oldText = "an old label, longer than the new one\r\nsecond line\r\n";
    const Lines oldLines = {"an old label, longer than the new one", "second line"};
    constexpr int kKilled = 42;
    struct Case {
        const char* name;
        std::optional<FileIoStep> killedAt;
        bool newText; // what the next read gives
    } cases[] = {
        {"copy just created, still empty", FileIoStep::KeepOld, false},
        {"copy on the disk, file untouched", FileIoStep::InPlace, false},
        {"new bytes over the old, old tail still there", FileIoStep::Truncate, false},
        {"new content on the disk, copy not yet removed", FileIoStep::DropOld, false},
        {"not killed", std::nullopt, true},
    };
    for (const Case& c : cases)
        for (const bool shared : {false, true})
            for (const bool asDescription : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (shared ? ", shared by its group" : ", two hard links") +
                             (asDescription ? ", read as a description" : ", read as a catalog file"));
                fs::remove_all(dir);
                fs::create_directories(dir);
                const fs::path path = dir / "a.doc.txt";
                std::ofstream(path, std::ios::binary) << oldText;
                std::vector<std::string> names = {"a.doc.txt"};
                if (shared) {
                    ASSERT_EQ(::chown(path.c_str(), 0, test_support::kNobody), 0);
                    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
                    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
                } else {
                    fs::create_hard_link(path, dir / "b.doc.txt");
                    names.push_back("b.doc.txt");
                }
                const std::string copy = (dir / ".a.doc.txt.polochnik-old.txt").string();
                const int code = test_support::RunInChild([&] {
                    if (shared && !test_support::DropToNobody()) return 9;
                    SetFileIoHook([&](FileIoStep step, const std::string& at) {
                        if ((step == FileIoStep::KeepOld || step == FileIoStep::DropOld) && at != copy) ::_exit(8);
                        if (c.killedAt && step == *c.killedAt) ::_exit(kKilled);
                    });
                    SaveToFile(path.string(), {"new"});
                    return 0;
                });
                ASSERT_EQ(code, c.killedAt ? kKilled : 0);
                if (c.killedAt == FileIoStep::Truncate) {
                    EXPECT_EQ(Read(path), "new\r\n" + oldText.substr(5)); // torn, until the read puts it back
                }
                if (asDescription)
                    EXPECT_EQ(ReadDescriptionFile(path.string()).label, c.newText ? "new" : oldLines[0]);
                else
                    EXPECT_EQ(LoadFromFile(path.string()), c.newText ? Lines{"new"} : oldLines);
                for (const std::string& name : names) EXPECT_EQ(Read(dir / name), c.newText ? "new\r\n" : oldText);
                EXPECT_EQ(Listing(dir), names);
            }
}

// A description shared through its group, torn by a kill of one member's rewrite: another member
// of the group (neither the writer nor the file's owner) puts the old content back at its read,
// for the writer gave the copy the file's group.
TEST_F(LineFileTest, AnotherMemberOfTheGroupPutsTheOldContentBack)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the file belongs to root, its writer and reader to its group";
    const fs::path path = dir / "a.doc.txt";
    const std::string oldText = "an old label, longer than the new one\r\n";
    std::ofstream(path, std::ios::binary) << oldText;
    ASSERT_EQ(::chown(path.c_str(), 0, test_support::kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    constexpr int kKilled = 42;
    ASSERT_EQ(test_support::RunInChild([&] {
                  if (!test_support::DropToNobody()) return 9;
                  SetFileIoHook([](FileIoStep step, const std::string&) {
                      if (step == FileIoStep::Truncate) ::_exit(kKilled);
                  });
                  SaveToFile(path.string(), {"new"});
                  return 0;
              }),
              kKilled);
    ASSERT_EQ(Read(path), "new\r\n" + oldText.substr(5));
    const int code = test_support::RunInChild([&] {
        // The user daemon (1), a member of nogroup only.
        const gid_t group = test_support::kNobody;
        if (::setgroups(1, &group) != 0 || ::setgid(1) != 0 || ::setuid(1) != 0) return 9;
        return LoadFromFile(path.string()) == Lines{"an old label, longer than the new one"} ? 0 : 10;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(path), oldText);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"a.doc.txt"});
}
