// The lock that keeps a second copy of the program away from the files the first one writes.
// flock locks belong to an open file, so two locks in one process stand for two copies.
#include "shell/instance_lock.h"

#include <gtest/gtest.h>
#include <csignal>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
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
    std::unique_ptr<shell::InstanceLock> Start(const std::string& where, shell::InstanceLock::ProgramOf programOf = {})
    {
        const std::string program = (dir / where / "polochnik").string();
        return std::make_unique<shell::InstanceLock>(program, std::vector<std::string>{program + ".ini", program + ".arc"},
                                                     std::move(programOf));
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

namespace {

// A copy of the program in a process of its own, holding its locks until it is ended: the
// kernel's table of locks then names that process as their holder.
struct Copy {
    pid_t pid = -1;
    int end = -1;
    bool held = false;

    Copy(const std::function<std::unique_ptr<shell::InstanceLock>()>& start)
    {
        int ready[2], stop[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(stop[1]); // only the test's end keeps the copy alive
            const auto lock = start();
            const char held = lock->Held() ? 'y' : 'n';
            if (::write(ready[1], &held, 1) != 1) ::_exit(1);
            char c;
            while (::read(stop[0], &c, 1) < 0) {}
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        char c = 0;
        held = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        end = stop[1];
    }
    ~Copy()
    {
        ::close(end);
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
    }
};

} // namespace

// A hard link of the program file in another folder is a program file of its own, with its own
// catalogue: its copy runs beside the first, though the two share the program file's lock. A
// second copy of either path is refused as the same program, naming the folder of the copy
// that holds it.
TEST_F(InstanceLockTest, HardLinkOfTheProgramFileElsewhereRunsWithItsOwnCatalogue)
{
    fs::remove(dir / "two/polochnik");
    fs::create_hard_link(dir / "one/polochnik", dir / "two/polochnik");
    const std::string one = fs::canonical(dir / "one/polochnik").string(), two = fs::canonical(dir / "two/polochnik").string();
    std::map<long, std::string> programs; // what /proc/PID/exe says of each copy
    auto programOf = [&](long pid) { return programs.count(pid) ? programs[pid] : std::string(); };

    Copy first([&] { return Start("one"); });
    ASSERT_TRUE(first.held);
    programs[first.pid] = one;
    Copy second([&] { return Start("two", programOf); });
    EXPECT_TRUE(second.held);
    programs[second.pid] = two;
    for (const auto& [where, program] : {std::pair{"one", one}, std::pair{"two", two}}) {
        SCOPED_TRACE(where);
        auto again = Start(where, programOf);
        EXPECT_FALSE(again->Held());
        EXPECT_EQ(again->Busy(), -1);
        EXPECT_EQ(again->HolderProgram(), program);
    }
    // A holder that cannot be told (another user's process): refused as before.
    auto unknown = Start("two", [](long) { return std::string(); });
    EXPECT_FALSE(unknown->Held());
}

// A FIFO or a device at the catalog or archive file's path is never opened to wait for a writer;
// it is not locked, and the program goes on (its load refuses it). Run in a process of its own,
// so that a start that waits is ended by an alarm instead of holding the tests.
TEST_F(InstanceLockTest, FifoOrDeviceAtAFileIsNotWaitedOn)
{
    struct Case {
        const char* name;
        void (*make)(const fs::path& at);
    } cases[] = {
        {"a FIFO at the catalog file", [](const fs::path& at) { ASSERT_EQ(::mkfifo((at / "polochnik.ini").c_str(), 0644), 0); }},
        {"a FIFO at the archive file", [](const fs::path& at) { ASSERT_EQ(::mkfifo((at / "polochnik.arc").c_str(), 0644), 0); }},
        {"a link to a terminal device", [](const fs::path& at) { fs::create_symlink("/dev/tty", at / "polochnik.ini"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"one/polochnik.ini", "one/polochnik.arc"}) fs::remove(dir / f);
        c.make(dir / "one");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(30);
            const auto lock = Start("one");
            ::_exit(lock->Held() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        const fs::file_status kind = fs::symlink_status(dir / "one/polochnik.ini");
        EXPECT_TRUE(fs::exists(kind) || fs::is_symlink(kind)); // left as it was
    }
}
