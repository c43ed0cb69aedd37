// The lock that keeps a second copy of the program away from the files the first one writes.
// flock locks belong to an open file, so two locks in one process stand for two copies.
#include "shell/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("instance_lock_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "one");
        fs::create_directories(dir / "two");
        for (const char* program : {"one/polochnik", "two/polochnik"}) std::ofstream(dir / program) << "program";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A copy of the program started from folder `where`: its program file, catalog and archive files.
    std::unique_ptr<shell::InstanceLock> Start(const std::string& where)
    {
        const std::string program = (dir / where / "polochnik").string();
        return std::make_unique<shell::InstanceLock>(program, std::vector<std::string>{program + ".ini", program + ".arc"});
    }
    fs::path dir;
};

} // namespace

TEST_F(InstanceLockTest, ProgramsOfTheirOwnFilesBothRun)
{
    std::ofstream(dir / "one/polochnik.ini") << "a\r\n";
    auto first = Start("one");
    auto second = Start("two");
    EXPECT_TRUE(first->Held());
    EXPECT_TRUE(second->Held());
}

TEST_F(InstanceLockTest, SecondCopyOfTheSameProgramFileIsRefused)
{
    auto first = Start("one");
    auto second = Start("one");
    EXPECT_TRUE(first->Held());
    EXPECT_FALSE(second->Held());
    EXPECT_EQ(second->Busy(), -1);
    // Gone with the first copy: a later start runs.
    first.reset();
    second.reset();
    EXPECT_TRUE(Start("one")->Held());
}

// Another program file whose catalog or archive file is the first one's, by a symbolic link
// (also one that leads to a file not made yet) or a hard link: refused, naming the file as it
// resolves; the first copy holds on.
TEST_F(InstanceLockTest, FilesSharedThroughLinksAreRefused)
{
    struct Case {
        const char* name;
        int busy;
        bool made; // the shared file is not there before the first start
        void (*link)(const fs::path& dir);
    } cases[] = {
        {"catalog by a symbolic link", 0, false,
         [](const fs::path& d) { fs::create_symlink(d / "one/polochnik.ini", d / "two/polochnik.ini"); }},
        {"archive by a hard link", 1, false,
         [](const fs::path& d) { fs::create_hard_link(d / "one/polochnik.arc", d / "two/polochnik.arc"); }},
        {"catalog by a link to a file not there yet", 0, true,
         [](const fs::path& d) { fs::create_symlink("../one/polochnik.ini", d / "two/polochnik.ini"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"one/polochnik.ini", "one/polochnik.arc", "two/polochnik.ini", "two/polochnik.arc"})
            fs::remove(dir / f);
        if (!c.made) {
            std::ofstream(dir / "one/polochnik.ini") << "catalog\r\n";
            std::ofstream(dir / "one/polochnik.arc") << "a\r\nb\r\nc\r\nd\r\n";
        }
        c.link(dir);
        {
            auto first = Start("one");
            auto second = Start("two");
            EXPECT_TRUE(first->Held());
            EXPECT_FALSE(second->Held());
            EXPECT_EQ(second->Busy(), c.busy);
            // A hard link has no one true name: the second copy's own is given.
            const char* shared = c.busy == 0 ? "one/polochnik.ini" : "two/polochnik.arc";
            EXPECT_EQ(second->BusyPath(), fs::canonical(dir / shared).string());
            // The second copy holds nothing: once the first is gone, it may start.
            first.reset();
            second.reset();
            EXPECT_TRUE(Start("two")->Held());
        }
        // A file made only to hold the lock is gone again; one that was there stays as it was.
        EXPECT_EQ(fs::exists(dir / "one/polochnik.ini"), !c.made);
        if (!c.made) {
            std::ifstream in(dir / "one/polochnik.ini");
            std::string line;
            std::getline(in, line);
            EXPECT_EQ(line, "catalog\r");
        }
    }
}

// A file made empty to hold the lock stays when the program saved to it (the save replaced it).
TEST_F(InstanceLockTest, MadeFileStaysOnceSavedTo)
{
    {
        auto first = Start("one");
        ASSERT_TRUE(first->Held());
        EXPECT_TRUE(fs::exists(dir / "one/polochnik.ini"));
        std::ofstream(dir / "one/.new") << "saved\r\n";
        fs::rename(dir / "one/.new", dir / "one/polochnik.ini");
    }
    EXPECT_TRUE(fs::exists(dir / "one/polochnik.ini"));
    EXPECT_FALSE(fs::exists(dir / "one/polochnik.arc"));
}
