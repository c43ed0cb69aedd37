/*
 * Drives FileTransfer::Run on real folders and checks both the outcomes it returns and what is
 * left on the disk. Each test builds sources and a destination under a root of its own, sends
 * groups of paths and compares states, reasons, contents and folder listings. Races are staged
 * from inside a running send: callbacks on the transfer and the step hook held by StepWatch change
 * files at a chosen moment. The trash is a folder shared by the whole run, set up in main before
 * the first test, so tests that count its contents empty it or take a snapshot first. Tests that
 * need another disk, a mount or another user skip or work in a child process.
 */
#include "catalog/store_files.h"
#include "shell/file_transfer.h"
#include "shell/folder_names.h"
#include "shell/native_path.h"
#include "shell/transfer_steps.h"
#include "shell/transfer_temp.h"
#include "shell/trash.h"
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sched.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>
#include <sstream>

namespace fs = std::filesystem;
using shell::FileTransfer;
using State = shell::TransferOutcome::State;

namespace {

// The desktop's trash of this test run: GIO reads the place once, before the first trashing.
fs::path g_dataHome;

// Reasons are compared as CP1251 bytes, so the expected Russian texts, written here in UTF-8, pass
// through this first. The result of the conversion is dereferenced without a check, which makes it
// a precondition that the literal has only characters CP1251 can hold.
std::string Cp(const char* utf8) { return *shell::ToCp1251(QString::fromUtf8(utf8)); }

// Gives each test an empty src and dst under one root, and takes away afterwards whatever the test
// mounted or made outside that root. The helpers come in two kinds: those that build a situation
// (Write, Mount, BlockTrash, Mark) and those that look at the result without changing it (Read,
// Listing, States, TrashListing, Temps).
class FileTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name joins the test's name and the process id, so two runs at once do not share a
        // folder. A process id can come round again, which is why whatever an earlier run left
        // under the same name is cleared before the folders are made.
        root = fs::temp_directory_path() /
               (std::string("transfer_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "src");
        fs::create_directories(root / "dst");
    }
    // The order matters here. Mounts must go before root is removed: a mount point cannot be
    // deleted, and remove_all would otherwise walk into the mounted tree and delete what is there.
    void TearDown() override
    {
        // BlockTrash may have put a plain file where the run's trash folder belongs. The trash
        // outlives this test, so the file has to go or later tests could trash nothing.
        if (!blockedTrash.empty()) fs::remove_all(blockedTrash);
        // The list holds the newest mount first, so a mount made inside another comes off before
        // the one it stands on. MNT_DETACH takes it out of the tree even when something still has
        // a file open there.
        for (const fs::path& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
        for (const fs::path& p : extra) fs::remove_all(p);
        fs::remove_all(root);
    }
    // Makes the missing parent folders, then writes the whole content. An existing file is
    // truncated and keeps its inode, permissions and attributes, and a mount or a link at the path
    // is written through; tests that need a new inode write under another name and rename it over.
    fs::path Write(const fs::path& path, const std::string& bytes)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        // An old modification time, so that a kept time cannot be the copy's own.
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }
    // A file that is missing or cannot be opened gives an empty string, the same as an empty file.
    // A test that must tell the two apart asks for a non-empty content or checks that the path
    // exists.
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Turns a native path into the form the program uses for paths, which is the form groups, the
    // destination and progress reports have here. The result is dereferenced unchecked, so the
    // path must be convertible.
    static std::string P(const fs::path& path) { return *shell::FromNative(path.string()); }
    // The destination passed to Run is written with a slash at its end; file paths come from P
    // without one.
    static std::string Folder(const fs::path& path) { return P(path) + "/"; }
    // Uses lstat, so for a link it gives the link's own inode, while MTime below follows a link to
    // its file. Two equal inodes on one disk mean the same file was kept or renamed rather than
    // copied. A missing path leaves the zeroed structure and gives 0.
    static ino_t Inode(const fs::path& path)
    {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_ino;
    }
    static std::time_t MTime(const fs::path& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mtim.tv_sec;
    }
    // Sorted, because a directory iterator gives names in no set order and the tests compare whole
    // lists. Hidden names are included, so a temporary left behind makes such a comparison fail.
    // It does not go into subfolders, and it throws when the folder is missing.
    static std::vector<std::string> Listing(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A folder on another file system than the test's own, or empty (with the reason) when none.
    fs::path OtherFileSystem(std::string& why)
    {
        // Device numbers decide it: with the same st_dev a file could still be renamed or linked
        // into the folder, and a test meant for copying would quietly check the other way of
        // moving.
        struct stat a {}, b {};
        const fs::path shm = "/dev/shm";
        if (::stat(shm.c_str(), &b) != 0 || ::stat(root.c_str(), &a) != 0 || a.st_dev == b.st_dev) {
            why = "no /dev/shm on a file system of its own here";
            return {};
        }
        // The root's folder name is part of this one, so it is as particular to the test and the
        // process as root itself. Removing it first also gives create_directories a clear meaning,
        // since that call returns false for a folder that exists already as well as for a failure.
        const fs::path folder = shm / ("polochnik_" + root.filename().string());
        fs::remove_all(folder);
        std::error_code ec;
        if (!fs::create_directories(folder, ec)) {
            why = "cannot make a folder in /dev/shm";
            return {};
        }
        // The folder lies outside root, so removing root would not reach it; TearDown goes through
        // this list for that reason.
        extra.push_back(folder);
        return folder;
    }
    // Only a mount that succeeded is recorded, at the front, which gives TearDown the newest
    // first. False usually means missing privileges, and callers turn it into a skip. A mount
    // hides what was at the path before, so files meant to be seen there are written after it.
    bool Mount(const fs::path& at, const char* source, const char* type, unsigned long flags, const char* options)
    {
        if (::mount(source, at.c_str(), type, flags, options) != 0) return false;
        mounts.insert(mounts.begin(), at);
        return true;
    }
    // Drops the reasons but keeps the nesting, so one comparison checks the number of groups,
    // their order, the number of files in each and their states. For example, a failed pair
    // followed by a file that arrived becomes {{Failed, Failed}, {Arrived}}.
    static std::vector<std::vector<State>> States(const std::vector<std::vector<shell::TransferOutcome>>& outcomes)
    {
        std::vector<std::vector<State>> states;
        for (const auto& group : outcomes) {
            states.emplace_back();
            for (const auto& o : group) states.back().push_back(o.state);
        }
        return states;
    }

    // Makes the desktop's trash unable to take files from the folder, with a failure that holds
    // for root: a file in the way of the trash folder GIO would use. Empty when done, otherwise
    // the missing facility.
    std::string BlockTrash(const fs::path& folder)
    {
        // Which trash is used depends on whether the folder is on the same device as the home
        // folder, so that is asked first. Permissions would be the simpler obstacle, but they do
        // not stop root; a plain file at the name where a folder is needed does. In the second
        // case the tmpfs covers the folder, so a test calls this before it writes anything there.
        struct stat home {}, here {};
        const char* homeDir = std::getenv("HOME");
        if (homeDir && ::stat(homeDir, &home) == 0 && ::stat(folder.c_str(), &here) == 0 && home.st_dev == here.st_dev) {
            // The home's trash: a plain file where its folder would be.
            fs::remove_all(g_dataHome / "Trash");
            std::ofstream(g_dataHome / "Trash") << "in the way";
            blockedTrash = g_dataHome / "Trash";
            return {};
        }
        // Off the home's disk the trash is at the top of the mount: a small tmpfs of our own,
        // with a file where its per-user trash folder would go.
        if (!Mount(folder, "tmpfs", "tmpfs", 0, "size=1m"))
            return "the test folder is off the home's disk and no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
        std::ofstream(folder / (".Trash-" + std::to_string(::getuid()))) << "in the way";
        return {};
    }
    std::vector<std::string> TrashListing()
    {
        // Looks only at the trash of this run's data folder, not at one at the top of another
        // mount. A trash that does not exist yet gives an empty list, so a test may expect
        // emptiness whether or not something was trashed before.
        const fs::path files = g_dataHome / "Trash" / "files";
        return fs::is_directory(files) ? Listing(files) : std::vector<std::string>{};
    }
    // As the program marks a file on its way.
    static void Mark(const fs::path& path)
    {
        // Flags 0 set the attribute whether or not it exists already. The assertion ends only this
        // helper when it fails, not the test that called it, though the test is still counted as
        // failed.
        ASSERT_EQ(::setxattr(path.c_str(), shell::kTransferMark, "1", 1, 0), 0) << path;
    }
    // Asks only whether the attribute can be read, whatever its value, the empty one included. The
    // buffer takes four bytes; a longer value would make the call fail and count as no mark, so it
    // must grow if the mark does.
    static bool HasMark(const fs::path& path)
    {
        char value[4];
        return ::getxattr(path.c_str(), shell::kTransferMark, value, sizeof value) >= 0;
    }
    // The temporaries a send leaves in a folder (none, when all went well).
    static std::vector<std::string> Temps(const fs::path& folder)
    {
        // Goes by the start of the name alone, which rfind with position 0 tests without searching
        // further. A user's own file named in the same way would be counted too, so tests that
        // plant such files compare the whole listing instead.
        std::vector<std::string> temps;
        for (const std::string& name : Listing(folder))
            if (name.rfind(".polochnik-", 0) == 0) temps.push_back(name);
        return temps;
    }

    // The three members below exist for TearDown: what stands in the way of the trash, the mounts
    // with the newest first, and folders outside root.
    fs::path root;
    fs::path blockedTrash;
    std::vector<fs::path> mounts, extra;
};

} // namespace

// Watches the steps of a send, and may act at one.
class StepWatch {
public:
    // The hook is one for the process, so two watches must not overlap: the second would replace
    // the first, and whichever ends first would clear the hook. The hook keeps this object's
    // address, so the watch has to outlive the sends it watches.
    explicit StepWatch(std::function<void(shell::TransferStep, const std::string&)> act = {}) : act_(std::move(act))
    {
        // Steps may come from two threads at once (a helper staging copies, a move's sources
        // removed beside the sending thread); an act waits on its own, not on the other's.
        shell::SetTransferStepHook([this](shell::TransferStep step, const std::string& path) {
            {
                // The lock covers only the record. An act may sleep until a step of the other
                // thread occurs, as one test below does; held during the act, the lock would stop
                // that other step from being recorded and the wait could not end early.
                const std::lock_guard<std::mutex> hold(lock_);
                steps.emplace_back(step, fs::path(path).filename().string());
            }
            if (act_) act_(step, path);
        });
    }
    // Takes the hook away before the members it uses are destroyed, so a later send does not call
    // into a dead object.
    ~StepWatch() { shell::SetTransferStepHook({}); }
    // Holds each step with the last part of its path, in the order the steps were recorded. The
    // tests read it without the lock, which is sound only once Run has returned.
    std::vector<std::pair<shell::TransferStep, std::string>> steps;

private:
    std::mutex lock_;
    std::function<void(shell::TransferStep, const std::string&)> act_;
};

TEST_F(FileTransferTest, CopiesAndMovesFilesWithWhatTravelsWithThem)
{
    struct Case {
        FileTransfer::Mode mode;
        bool companion;
    };
    // All four pairings of copy or move with and without a description file. The trace prints them
    // as two digits: 01 is a copy with a description, 10 a move without one.
    for (const Case c : {Case{FileTransfer::Mode::Copy, false}, Case{FileTransfer::Mode::Copy, true},
                         Case{FileTransfer::Mode::Move, false}, Case{FileTransfer::Mode::Move, true}}) {
        SCOPED_TRACE(std::to_string(c.mode == FileTransfer::Mode::Move) + std::to_string(c.companion));
        fs::remove_all(root / "src");
        fs::remove_all(root / "dst");
        fs::create_directories(root / "dst");
        const std::string name = Cp("фото.jpg");
        const fs::path file = Write(root / "src" / "фото.jpg", std::string(3 << 20, 'a'));
        shell::TransferGroup group{P(file)};
        if (c.companion) group.push_back(P(Write(root / "src" / "фото.jpg.txt", "label\r\n")));
        FileTransfer transfer;
        std::uint64_t last = 0, total = 0;
        bool monotonic = true;
        // Progress is counted over the whole send, not per file, so done may stand still but must
        // not fall back when the next file begins. The last report has to reach the total, also
        // for a move on one disk, where no bytes are copied.
        transfer.onProgress = [&](const std::string&, std::uint64_t done, std::uint64_t all) {
            monotonic = monotonic && done >= last;
            last = done;
            total = all;
        };
        const auto outcomes = transfer.Run(c.mode, {group}, Folder(root / "dst"));
        ASSERT_EQ(outcomes.size(), 1u);
        for (const auto& o : outcomes[0]) {
            EXPECT_EQ(o.state, State::Arrived);
            EXPECT_EQ(o.reason, "");
        }
        EXPECT_EQ(Read(root / "dst" / "фото.jpg"), std::string(3 << 20, 'a'));
        // Write gave the source this time, far in the past, so a copy that kept its own time of
        // creation would show here.
        EXPECT_EQ(MTime(root / "dst" / "фото.jpg"), 1000000000);
        EXPECT_EQ(fs::exists(root / "dst" / "фото.jpg.txt"), c.companion);
        if (c.companion) {
            EXPECT_EQ(Read(root / "dst" / "фото.jpg.txt"), "label\r\n");
        }
        EXPECT_EQ(fs::exists(file), c.mode == FileTransfer::Mode::Copy);
        EXPECT_EQ(fs::exists(root / "src" / "фото.jpg.txt"), c.companion && c.mode == FileTransfer::Mode::Copy);
        EXPECT_EQ(Listing(root / "dst").size(), c.companion ? 2u : 1u); // no copy left under another name
        EXPECT_TRUE(monotonic);
        EXPECT_EQ(last, total);
        // With the description the total is 3145728 bytes of the picture plus 7 of the label (five
        // letters and the line end), 3145735 in all; without it, just the first number.
        EXPECT_EQ(total, (3u << 20) + (c.companion ? 7u : 0u));
    }
}

TEST_F(FileTransferTest, MoveWithinOneFileSystemIsARename)
{
    const fs::path file = Write(root / "src" / "a.doc", "aaa");
    // The inode is taken before the move. A copy is made while its source still exists and so has
    // to have another inode; finding the same one under the new name shows that no data was
    // copied.
    const ino_t inode = Inode(file);
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
    EXPECT_EQ(Inode(root / "dst" / "a.doc"), inode);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(FileTransferTest, MoveAcrossFileSystemsCopiesThenDeletes)
{
    std::string why;
    const fs::path other = OtherFileSystem(why);
    if (other.empty()) GTEST_SKIP() << why;
    const fs::path file = Write(root / "src" / "a.doc", std::string(2 << 20, 'm'));
    const fs::path desc = Write(root / "src" / "a.doc.txt", "d");
    // The two folders are on different devices, so neither a rename nor a hard link can carry the
    // files over. The kept time and the exact listing below check the copy as strictly as one
    // asked for as a copy, with no temporary name left beside it.
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file), P(desc)}}, Folder(other));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived, State::Arrived}}));
    EXPECT_EQ(Read(other / "a.doc"), std::string(2 << 20, 'm'));
    EXPECT_EQ(Read(other / "a.doc.txt"), "d");
    EXPECT_EQ(MTime(other / "a.doc"), 1000000000);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(desc));
    EXPECT_EQ(Listing(other), (std::vector<std::string>{"a.doc", "a.doc.txt"}));
}

TEST_F(FileTransferTest, ReplacedFileGoesToTheTrash)
{
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        SCOPED_TRACE(mode == FileTransfer::Mode::Move ? "move" : "copy");
        // Both passes trash a file called a.doc. Without a fresh trash the second one would be
        // stored under another name, and the reads below would find the first pass's file.
        fs::remove_all(g_dataHome / "Trash");
        const fs::path file = Write(root / "src" / "a.doc", "new");
        Write(root / "dst" / "a.doc", "old");
        const auto outcomes = FileTransfer().Run(mode, {{P(file)}}, Folder(root / "dst"));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
        EXPECT_EQ(Read(root / "dst" / "a.doc"), "new");
        EXPECT_EQ(Read(g_dataHome / "Trash" / "files" / "a.doc"), "old");
        // A trashed file has a record in the info folder beside it, which tells where it came
        // from. Without that record the desktop could not restore the file.
        EXPECT_TRUE(fs::exists(g_dataHome / "Trash" / "info" / "a.doc.trashinfo"));
    }
}

TEST_F(FileTransferTest, FileTheTrashCannotTakeIsNotReplaced)
{
    // Comes before any file is written to dst, because blocking may mount a tmpfs over that folder
    // and hide what was in it.
    const std::string why = BlockTrash(root / "dst");
    if (!why.empty()) GTEST_SKIP() << why;
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        SCOPED_TRACE(mode == FileTransfer::Mode::Move ? "move" : "copy");
        const fs::path file = Write(root / "src" / "a.doc", "new");
        const fs::path desc = Write(root / "src" / "a.doc.txt", "d");
        Write(root / "dst" / "a.doc", "old");
        Write(root / "dst" / "a.doc.txt", "old label");
        // The obstacle for the trash may itself stand in this folder, so the listing afterwards is
        // compared with one taken here rather than with a fixed list of names.
        const std::vector<std::string> before = Listing(root / "dst");
        const auto outcomes = FileTransfer().Run(mode, {{P(file), P(desc)}}, Folder(root / "dst"));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed, State::Failed}}));
        // Only the word for the trash is looked for, which leaves the rest of the message free.
        // The description's reason is exact: it did not fail by itself and names the file that
        // held it back.
        EXPECT_NE(outcomes[0][0].reason.find(Cp("корзину")), std::string::npos) << outcomes[0][0].reason;
        EXPECT_EQ(outcomes[0][1].reason, Cp("отправляется только вместе с «a.doc»"));
        EXPECT_EQ(Read(root / "dst" / "a.doc"), "old");
        EXPECT_EQ(Read(root / "dst" / "a.doc.txt"), "old label");
        EXPECT_EQ(Read(file), "new");
        EXPECT_EQ(Read(desc), "d");
        EXPECT_EQ(Listing(root / "dst"), before); // no temporary left either
    }
}

TEST_F(FileTransferTest, FileIsNeverCopiedOntoItself)
{
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        const fs::path file = Write(root / "src" / "a.doc", "keep me");
        const fs::path desc = Write(root / "src" / "a.doc.txt", "and me");
        const ino_t inode = Inode(file);
        // The destination is the folder the files are in. Treated as an ordinary send this would
        // trash the file as the old one and then look for its source; for a move it would delete
        // the only copy. Arrived here means it is where it was asked to be, and the unchanged
        // inode shows it was not even rewritten.
        const auto outcomes = FileTransfer().Run(mode, {{P(file), P(desc)}}, Folder(root / "src"));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived, State::Arrived}}));
        EXPECT_EQ(Read(file), "keep me");
        EXPECT_EQ(Read(desc), "and me");
        EXPECT_EQ(Inode(file), inode);
        EXPECT_EQ(Listing(root / "src"), (std::vector<std::string>{"a.doc", "a.doc.txt"}));
    }
}

TEST_F(FileTransferTest, UnfitSourcesStayAndAreReportedInRussian)
{
    // Failures that hold for root: a file that vanished, a folder where the file was.
    const fs::path goneDesc = Write(root / "src" / "gone.doc.txt", "d");
    // The folder has something inside, so removing or moving it by mistake would be seen in the
    // check for inner below.
    fs::create_directories(root / "src" / "dir.doc" / "inner");
    const fs::path good = Write(root / "src" / "good.doc", "g");
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        // The good file comes last, which shows that groups failing before it do not end the send.
        // The description of the vanished file does exist, yet it must stay, because a group goes
        // whole or not at all.
        const auto outcomes = FileTransfer().Run(
            mode, {{P(root / "src" / "gone.doc"), P(goneDesc)}, {P(root / "src" / "dir.doc")}, {P(good)}},
            Folder(root / "dst"));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{
                                        {State::Failed, State::Failed}, {State::Failed}, {State::Arrived}}));
        EXPECT_EQ(outcomes[0][0].reason, Cp("файл не найден"));
        EXPECT_EQ(outcomes[0][1].reason, Cp("отправляется только вместе с «gone.doc»"));
        EXPECT_EQ(outcomes[1][0].reason, Cp("на месте файла папка"));
        EXPECT_TRUE(fs::exists(goneDesc));
        EXPECT_TRUE(fs::is_directory(root / "src" / "dir.doc" / "inner"));
        EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{"good.doc"}));
        // Puts the folders back as they were for the next pass: after a move the file returns to
        // its source folder, after a copy only the copy is removed.
        if (mode == FileTransfer::Mode::Move) fs::rename(root / "dst" / "good.doc", good);
        else fs::remove(root / "dst" / "good.doc");
    }
}

TEST_F(FileTransferTest, MissingDestinationFailsEveryFile)
{
    const fs::path file = Write(root / "src" / "a.doc", "a");
    // The folder is never created. The send must not make it on its own, and a move must leave its
    // source when there is nowhere to go.
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file)}}, Folder(root / "nowhere"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed}}));
    EXPECT_EQ(outcomes[0][0].reason, Cp("папка назначения не найдена"));
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(FileTransferTest, FullDestinationLeavesNoTornFileAndKeepsTheSource)
{
    fs::create_directories(root / "full");
    // Mounted before the send and limited to 64 KiB: the one-byte file fits, while the 262144
    // bytes of the big one cannot, so the failure comes in the middle of writing and not from a
    // check of permissions.
    if (!Mount(root / "full", "tmpfs", "tmpfs", 0, "size=64k"))
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root with CAP_SYS_ADMIN)";
    const fs::path small = Write(root / "src" / "small.doc", "s");
    const fs::path big = Write(root / "src" / "big.doc", std::string(256 << 10, 'b'));
    const fs::path bigDesc = Write(root / "src" / "big.doc.txt", "d");
    // Across file systems, so the move is a copy that fills the disk.
    const auto outcomes =
        FileTransfer().Run(FileTransfer::Mode::Move, {{P(small)}, {P(big), P(bigDesc)}}, Folder(root / "full"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}, {State::Failed, State::Failed}}));
    EXPECT_EQ(outcomes[1][0].reason, Cp("на диске нет места"));
    // The half-written copy must be gone under its temporary name as well, or it would go on
    // filling the disk. The file that arrived before it stays, and its source is gone, as the
    // failure concerns only its own group.
    EXPECT_EQ(Listing(root / "full"), (std::vector<std::string>{"small.doc"}));
    EXPECT_EQ(Read(big), std::string(256 << 10, 'b'));
    EXPECT_EQ(Read(bigDesc), "d");
    EXPECT_FALSE(fs::exists(small));
}

TEST_F(FileTransferTest, StopInTheMiddleOfAFileLeavesItAndTheRestWhereTheyWere)
{
    const int mb = 1 << 20;
    std::vector<fs::path> files;
    for (const char* name : {"1.doc", "2.doc", "3.doc"}) files.push_back(Write(root / "src" / name, std::string(4 * mb, name[0])));
    FileTransfer transfer;
    bool stop = false;
    std::uint64_t stoppedAt = 0, reachedAfterStop = 0;
    // The count runs over all three files of 4 MiB, so the second one covers 4 to 8 MiB. The stop
    // is asked at the first report above 4.5 MiB, inside that file. Later reports for it are
    // recorded, to see whether copying went on to the end after the stop.
    transfer.onProgress = [&](const std::string& file, std::uint64_t done, std::uint64_t) {
        if (stop && file == P(files[1])) reachedAfterStop = std::max(reachedAfterStop, done);
        if (!stop && file == P(files[1]) && done > 4u * mb + mb / 2) {
            stop = true;
            stoppedAt = done;
        }
    };
    transfer.stopRequested = [&] { return stop; };
    const auto outcomes =
        transfer.Run(FileTransfer::Mode::Copy, {{P(files[0])}, {P(files[1])}, {P(files[2])}}, Folder(root / "dst"));
    // Without this the test could pass though the stop was never asked, for instance if progress
    // came only at the ends of files.
    ASSERT_TRUE(stop);
    // The copy reports its progress within a file, and once stopped there it goes no further.
    EXPECT_LT(stoppedAt, 8u * mb);
    EXPECT_LT(reachedAfterStop, 8u * mb);
    EXPECT_EQ(States(outcomes),
              (std::vector<std::vector<State>>{{State::Arrived}, {State::Cancelled}, {State::Cancelled}}));
    // What arrived before the stop is kept; the copy that was under way leaves nothing, not even a
    // temporary.
    EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{"1.doc"}));
    for (const fs::path& f : files) EXPECT_EQ(fs::file_size(f), 4u * mb);
}

TEST_F(FileTransferTest, GroupThatCannotMoveWholeMovesBack)
{
    // A description file that cannot be renamed (a mount point) while its file could be.
    const fs::path file = Write(root / "src" / "a.doc", "a");
    const fs::path desc = Write(root / "src" / "a.doc.txt", "d");
    // The description is covered by another file through a bind mount. Its name is then a mount
    // point, which the kernel does not let anyone rename or remove, root included.
    const fs::path elsewhere = Write(root / "other.txt", "d");
    if (!Mount(desc, elsewhere.c_str(), nullptr, MS_BIND, nullptr))
        GTEST_SKIP() << "cannot bind-mount a file here (needs root with CAP_SYS_ADMIN)";
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file), P(desc)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed, State::Failed}}));
    // The file itself could have moved, so its reason points at the description that could not.
    // The empty destination shows that a name given to the file there was taken back.
    EXPECT_EQ(outcomes[0][0].reason, Cp("отправляется только вместе с «a.doc.txt»"));
    EXPECT_EQ(Read(file), "a");
    EXPECT_TRUE(Listing(root / "dst").empty());
}

TEST_F(FileTransferTest, OfTwoFilesOfOneNameOnlyTheFirstIsSent)
{
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        SCOPED_TRACE(mode == FileTransfer::Mode::Move ? "move" : "copy");
        fs::remove_all(root / "dst");
        fs::create_directories(root / "dst");
        // The trash must start empty: the last check of the pass is that the second file did not
        // push the first, already sent one, into it.
        fs::remove_all(g_dataHome / "Trash");
        const fs::path first = Write(root / "x" / "same.doc", "first");
        const fs::path second = Write(root / "y" / "same.doc", "second");
        const fs::path secondDesc = Write(root / "y" / "same.doc.txt", "second's label");
        StepWatch watch;
        const auto outcomes =
            FileTransfer().Run(mode, {{P(first)}, {P(second), P(secondDesc)}}, Folder(root / "dst"));
        // The second group fails as a whole. Its description has a name nobody else uses, but
        // placed alone it would become the description of the first group's file.
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}, {State::Failed, State::Failed}}));
        // Refused before anything of it was copied.
        EXPECT_EQ(std::count_if(watch.steps.begin(), watch.steps.end(),
                                [](const auto& step) { return step.first == shell::TransferStep::Staged; }),
                  mode == FileTransfer::Mode::Copy ? 1 : 0);
        EXPECT_EQ(outcomes[1][0].reason, Cp("в эту папку уже отправлен другой файл с таким именем"));
        EXPECT_EQ(Read(root / "dst" / "same.doc"), "first");
        EXPECT_EQ(Listing(root / "dst"), std::vector<std::string>{"same.doc"}); // no other's description
        EXPECT_EQ(Read(second), "second");
        EXPECT_EQ(Read(secondDesc), "second's label");
        EXPECT_EQ(fs::exists(first), mode == FileTransfer::Mode::Copy);
        EXPECT_TRUE(TrashListing().empty()); // what the send brought is never trashed by it
    }
    // The same file on two rows is one file: what became of it is said for both.
    fs::remove_all(root / "dst");
    fs::create_directories(root / "dst");
    const fs::path once = Write(root / "x" / "once.doc", "1");
    // The move takes the file away with the first group, so the second finds no source any more.
    // It must still report Arrived instead of a missing file, because it is the same path.
    const auto twice = FileTransfer().Run(FileTransfer::Mode::Move, {{P(once)}, {P(once)}}, Folder(root / "dst"));
    EXPECT_EQ(States(twice), (std::vector<std::vector<State>>{{State::Arrived}, {State::Arrived}}));
    EXPECT_EQ(Read(root / "dst" / "once.doc"), "1");
}

TEST_F(FileTransferTest, ReplacedFileTakesItsDescriptionToTheTrash)
{
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        SCOPED_TRACE(mode == FileTransfer::Mode::Move ? "move" : "copy");
        fs::remove_all(g_dataHome / "Trash");
        fs::remove_all(root / "dst");
        const fs::path file = Write(root / "src" / "a.doc", "new");
        Write(root / "dst" / "a.doc", "old");
        Write(root / "dst" / "a.doc.txt", "old label");
        // Only the file is sent, without a description. The old description left in the folder
        // would attach itself to the new file by its name, so it has to go to the trash with the
        // file it belonged to.
        const auto outcomes = FileTransfer().Run(mode, {{P(file)}}, Folder(root / "dst"));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
        EXPECT_EQ(Listing(root / "dst"), std::vector<std::string>{"a.doc"});
        EXPECT_EQ(Read(root / "dst" / "a.doc"), "new");
        EXPECT_EQ(Read(g_dataHome / "Trash" / "files" / "a.doc"), "old");
        EXPECT_EQ(Read(g_dataHome / "Trash" / "files" / "a.doc.txt"), "old label");
    }
    // A description file there without its file is someone's own: it is not handed to the
    // arriving file, and that file is not sent.
    fs::remove_all(g_dataHome / "Trash");
    fs::remove_all(root / "dst");
    // A description has the whole name of its file plus .txt, so the description of report is
    // report.txt. The name has no extension here on purpose, as that makes it likely to meet an
    // ordinary text file.
    const fs::path file = Write(root / "src" / "report", "new");
    Write(root / "dst" / "report.txt", "my notes");
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed}}));
    EXPECT_EQ(outcomes[0][0].reason, Cp("в папке назначения есть файл «report.txt», он стал бы описанием этого файла"));
    EXPECT_EQ(Listing(root / "dst"), std::vector<std::string>{"report.txt"});
    EXPECT_EQ(Read(root / "dst" / "report.txt"), "my notes");
    EXPECT_EQ(Read(file), "new");
    EXPECT_TRUE(TrashListing().empty());
}

TEST_F(FileTransferTest, GroupThatFailsHalfWayIsUndoneAndTheOldFileComesBackFromTheTrash)
{
    // A folder appears where the description must go after the group was checked: the old file
    // has gone to the trash and the new one is in place by then, and both steps are undone.
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        SCOPED_TRACE(mode == FileTransfer::Mode::Move ? "move" : "copy");
        fs::remove_all(g_dataHome / "Trash");
        fs::remove_all(root / "dst");
        const fs::path file = Write(root / "src" / "a.doc", "new");
        const fs::path desc = Write(root / "src" / "a.doc.txt", "new label");
        const fs::path old = Write(root / "dst" / "a.doc", "old");
        // The old file's inode is kept to show that the undo brings back the very file from the
        // trash, and not a copy written again.
        const ino_t oldInode = Inode(old);
        FileTransfer transfer;
        transfer.onProgress = [&](const std::string& sending, std::uint64_t, std::uint64_t) {
            // Runs at each report for the description; making a folder that exists already does
            // nothing, so no guard is needed. The folder is on purpose not undone by the send: it
            // is listed in dst afterwards as someone else's.
            if (sending == P(desc)) fs::create_directories(root / "dst" / "a.doc.txt");
        };
        const auto outcomes = transfer.Run(mode, {{P(file), P(desc)}}, Folder(root / "dst"));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed, State::Failed}}));
        EXPECT_EQ(outcomes[0][1].reason, Cp("в папке назначения уже есть файл с этим именем"));
        EXPECT_EQ(outcomes[0][0].reason, Cp("отправляется только вместе с «a.doc.txt»"));
        EXPECT_EQ(Read(old), "old");
        EXPECT_EQ(Inode(old), oldInode);
        EXPECT_TRUE(TrashListing().empty());
        // The record of the trashed file must go along with it, or the trash would show an entry
        // with no file. is_empty throws when the folder does not exist, so this line also shows
        // that the trash was really used before the undo.
        EXPECT_TRUE(fs::is_empty(g_dataHome / "Trash" / "info"));
        EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{"a.doc", "a.doc.txt"}));
        EXPECT_EQ(Read(file), "new");
        EXPECT_EQ(Read(desc), "new label");
    }
}

TEST_F(FileTransferTest, OldDescriptionTheTrashRefusesBringsTheOldFileBack)
{
    // The old file goes to the trash, then its description file cannot (a mount point): the old
    // file comes back and nothing arrives.
    const fs::path file = Write(root / "src" / "a.doc", "new");
    const fs::path old = Write(root / "dst" / "a.doc", "old");
    // A bind mount of a file needs an existing file to stand on, so an empty one is written and
    // then covered. Reading the path from then on gives the text of the file mounted there, old
    // label.
    const fs::path oldDesc = Write(root / "dst" / "a.doc.txt", "");
    const fs::path elsewhere = Write(root / "other.txt", "old label");
    if (!Mount(oldDesc, elsewhere.c_str(), nullptr, MS_BIND, nullptr))
        GTEST_SKIP() << "cannot bind-mount a file here (needs root with CAP_SYS_ADMIN)";
    // Emptied before the send, so that the empty listing below can only mean that the old file,
    // trashed first, came out again.
    fs::remove_all(g_dataHome / "Trash");
    const ino_t oldInode = Inode(old);
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed}}));
    EXPECT_NE(outcomes[0][0].reason.find(Cp("корзину")), std::string::npos) << outcomes[0][0].reason;
    EXPECT_EQ(Read(old), "old");
    EXPECT_EQ(Inode(old), oldInode);
    EXPECT_EQ(Read(oldDesc), "old label");
    EXPECT_TRUE(TrashListing().empty());
    EXPECT_EQ(Read(file), "new");
    EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{"a.doc", "a.doc.txt"}));
}

TEST_F(FileTransferTest, LinksAreSentAsTheFilesTheyName)
{
    std::string why;
    const fs::path other = OtherFileSystem(why);
    struct Case {
        const char* what;
        FileTransfer::Mode mode;
        fs::path destination;
    };
    std::vector<Case> cases{{"copy", FileTransfer::Mode::Copy, root / "dst"},
                            {"move", FileTransfer::Mode::Move, root / "dst"}};
    // The third case needs a second file system. Without one the other two still run, and the test
    // is marked as skipped at its end with the reason, so the gap is seen in the report.
    if (!other.empty()) cases.push_back({"move to another disk", FileTransfer::Mode::Move, other});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "src");
        fs::remove_all(c.destination);
        fs::create_directories(c.destination);
        // The file stands in a folder outside both the source and the destination, so the send can
        // reach it only through the link.
        const fs::path real = Write(root / "kept" / "real.doc", "content");
        const fs::path link = root / "src" / "alias.doc";
        fs::create_directories(link.parent_path());
        fs::create_symlink(real, link);
        const auto outcomes = FileTransfer().Run(c.mode, {{P(link)}}, Folder(c.destination));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
        // symlink_status does not follow a link, so a link placed in the destination would be told
        // from a real file; an ordinary status would see a file in both cases.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.destination / "alias.doc")));
        EXPECT_EQ(Read(c.destination / "alias.doc"), "content");
        // The time is the one of the file that is named. The link was made just now, so a time
        // taken from the link itself would be today's.
        EXPECT_EQ(MTime(c.destination / "alias.doc"), 1000000000);
        EXPECT_EQ(fs::is_symlink(link), c.mode == FileTransfer::Mode::Copy); // a move takes the link away
        EXPECT_EQ(Read(real), "content");                                    // and leaves what it named
    }
    if (other.empty()) GTEST_SKIP() << "the move to another disk: " << why;
}

// Another user's link in a folder others may write is not followed to send what it names, as it
// is not followed to write: a file or a description that is such a link fails its whole group,
// with the reason the write gives; the victim's file goes nowhere and the link stays.
TEST_F(FileTransferTest, AnotherUsersLinkInASharedFolderIsNeverSent)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: links of another owner are made with lchown";
    // Four passes: the link stands for the file or for its description, in a copy and in a move.
    // The other member of the pair is an ordinary file each time, and it must stay behind too.
    for (const bool description : {false, true})
        for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
            SCOPED_TRACE(std::string(description ? "the description" : "the file") +
                         (mode == FileTransfer::Mode::Copy ? ", copy" : ", move"));
            fs::remove_all(root / "shared");
            fs::remove_all(root / "dst");
            fs::create_directories(root / "dst");
            fs::create_directories(root / "shared");
            // Writable by all with the sticky bit, like the system's folder for temporary files:
            // anybody can put a link there under a name of their choice.
            ASSERT_EQ(::chmod((root / "shared").c_str(), 01777), 0);
            const fs::path victim = Write(root / "own" / "secret", "private");
            const fs::path file = root / "shared" / "report.pdf", txt = root / "shared" / "report.pdf.txt";
            const fs::path link = description ? txt : file;
            if (description) Write(file, "report");
            else Write(txt, "label\r\n");
            fs::create_symlink(victim, link);
            // lchown gives away the link itself. An ordinary chown would follow it and change the
            // owner of the secret file, and the link would still belong to root.
            ASSERT_EQ(::lchown(link.c_str(), test_support::kNobody, test_support::kNobody), 0);
            const auto outcomes = FileTransfer().Run(mode, {{P(file), P(txt)}}, Folder(root / "dst"));
            EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed, State::Failed}}));
            // The message is looked for at the member that is the link: index 1 for the
            // description, 0 for the file.
            const std::string& reason = outcomes[0][description ? 1 : 0].reason;
            EXPECT_NE(reason.find(Cp("сделанная другим пользователем")), std::string::npos) << reason;
            EXPECT_TRUE(fs::is_empty(root / "dst"));
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(Read(victim), "private");
        }
}

TEST_F(FileTransferTest, SourceThatIsTheDestinationFileIsLeftAlone)
{
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        SCOPED_TRACE(mode == FileTransfer::Mode::Move ? "move" : "copy");
        fs::remove_all(g_dataHome / "Trash");
        fs::remove_all(root / "src");
        fs::remove_all(root / "dst");
        const fs::path real = Write(root / "dst" / "a.doc", "the only copy");
        const fs::path realDesc = Write(root / "dst" / "a.doc.txt", "label");
        const ino_t inode = Inode(real);
        fs::create_directories(root / "src");
        // The sources are links with the same names that lead to the files in the destination.
        // Taken for other files, they would send the real ones to the trash as replaced and then
        // name nothing, so the content would be lost from the folder.
        fs::create_symlink(real, root / "src" / "a.doc");
        fs::create_symlink(realDesc, root / "src" / "a.doc.txt");
        const auto outcomes =
            FileTransfer().Run(mode, {{P(root / "src" / "a.doc"), P(root / "src" / "a.doc.txt")}}, Folder(root / "dst"));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived, State::Arrived}}));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real)));
        EXPECT_EQ(Inode(real), inode);
        EXPECT_EQ(Read(real), "the only copy");
        EXPECT_EQ(Read(realDesc), "label");
        EXPECT_TRUE(TrashListing().empty());
        EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{"a.doc", "a.doc.txt"}));
    }
}

TEST_F(FileTransferTest, CopyOnItsWayIsLockedAndNeverCatalogued)
{
    const fs::path file = Write(root / "src" / "big.doc", std::string(3 << 20, 'b'));
    FileTransfer transfer;
    std::vector<std::string> seen;
    bool locked = true;
    transfer.onProgress = [&](const std::string&, std::uint64_t done, std::uint64_t) {
        // Only reports strictly inside the copy count. At 0 the temporary may not be there yet,
        // and at the full 3145728 bytes it may already have its final name.
        if (done == 0 || done >= (3u << 20)) return;
        for (const std::string& name : Temps(root / "dst")) {
            seen.push_back(name);
            // Adding passes it over, as it passes over a description file.
            EXPECT_TRUE(catalog::IsTextFilePath(P(root / "dst" / name))) << name;
            EXPECT_TRUE(shell::IsTransferTempName(name)) << name;
            const int fd = ::open((root / "dst" / name).c_str(), O_RDONLY);
            // The lock belongs to an opening of the file, not to the process, so a second opening
            // in the same process meets it as any other program would. The attempt does not wait;
            // EWOULDBLOCK tells that the lock is held, and not that something else went wrong.
            locked = locked && fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (fd >= 0) ::close(fd);
        }
    };
    const auto outcomes = transfer.Run(FileTransfer::Mode::Copy, {{P(file)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
    // Guards the checks made inside the callback: with no temporary seen, locked would still have
    // its starting value and nothing would have been tested.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(locked);
    EXPECT_EQ(Listing(root / "dst"), std::vector<std::string>{"big.doc"});
}

TEST_F(FileTransferTest, LeftoversOfInterruptedSendsGoToTheTrashUnlessASendHoldsThemOrTheyAreTheUsers)
{
    fs::remove_all(g_dataHome / "Trash");
    // Five files that look alike. The first two have a fitting name and the mark and are held by
    // nobody, so they are leftovers. The third is the same but locked. The fourth has neither the
    // mark nor the eight hexadecimal digits, and the fifth has the right name but no mark, so both
    // count as the user's.
    const fs::path stale = Write(root / "dst" / ".polochnik-0123abcd.part.txt", "half");
    const fs::path older = Write(root / "dst" / ".polochnik-89abcdef.part", "half");
    const fs::path held = Write(root / "dst" / ".polochnik-fedcba98.part.txt", "being written");
    const fs::path mine = Write(root / "dst" / ".polochnik-notmine.part.txt", "the user's own");
    const fs::path usersOwn = Write(root / "dst" / ".polochnik-01234567.part.txt", "the user's own, unmarked");
    Mark(stale);
    Mark(older);
    Mark(held);
    // The lock lasts as long as this descriptor, so it is closed only after Run has returned.
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0); // as a send that is still running holds its copy
    const fs::path file = Write(root / "src" / "a.doc", "a");
    FileTransfer transfer;
    const auto outcomes = transfer.Run(FileTransfer::Mode::Copy, {{P(file)}}, Folder(root / "dst"));
    ::close(fd);
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
    // The locked file is still in the folder, but it belongs to a send at work and is not reported
    // as something that could not be removed.
    EXPECT_TRUE(transfer.StaleLeft().empty());
    EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{".polochnik-01234567.part.txt", ".polochnik-fedcba98.part.txt",
                                                               ".polochnik-notmine.part.txt", "a.doc"}));
    EXPECT_EQ(Read(usersOwn), "the user's own, unmarked");
    // Not deleted for good: in the trash, where a second name of a moved file may be its last.
    EXPECT_EQ(TrashListing(), (std::vector<std::string>{".polochnik-0123abcd.part.txt", ".polochnik-89abcdef.part"}));
    EXPECT_EQ(Read(g_dataHome / "Trash" / "files" / ".polochnik-0123abcd.part.txt"), "half");
    EXPECT_FALSE(HasMark(root / "dst" / "a.doc")); // what arrives keeps nothing of the program's
}

TEST_F(FileTransferTest, LeftoverThatCannotBeRemovedIsNamed)
{
    const fs::path stale = Write(root / "dst" / ".polochnik-0123abcd.part.txt", "");
    const fs::path elsewhere = Write(root / "other.txt", "x");
    // The mark goes on the file that will be mounted, not on the one beneath. Once mounted, the
    // path has the name of a leftover and the attributes of this file, and being a mount point it
    // cannot be moved away.
    Mark(elsewhere);
    if (!Mount(stale, elsewhere.c_str(), nullptr, MS_BIND, nullptr))
        GTEST_SKIP() << "cannot bind-mount a file here (needs root with CAP_SYS_ADMIN)";
    const fs::path file = Write(root / "src" / "a.doc", "a");
    FileTransfer transfer;
    const auto outcomes = transfer.Run(FileTransfer::Mode::Copy, {{P(file)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
    // Each entry pairs the path with the reason. The reason is compared only at its beginning, and
    // the file that was sent arrives all the same: a leftover that stays is no failure of the
    // send.
    ASSERT_EQ(transfer.StaleLeft().size(), 1u);
    EXPECT_EQ(transfer.StaleLeft()[0].first, P(stale));
    EXPECT_EQ(transfer.StaleLeft()[0].second.rfind(Cp("его нельзя убрать в корзину"), 0), 0u)
        << transfer.StaleLeft()[0].second;
    EXPECT_EQ(Read(stale), "x");
}

TEST_F(FileTransferTest, DestinationRenamedOnTheWaySaysSo)
{
    // Renamed as the group begins, just before its first file is staged (a copy), or just
    // before its file or its description takes its name; in its place a new folder (holding
    // another's file of the name about to be given), or a link to the sources' own folder,
    // where each source is found under its own name.
    enum class At { Begin, Staging, PlacingFile, PlacingDescription, BeginWithALinkToTheSources, PlacingDescriptionWithALink };
    for (const At at : {At::Begin, At::Staging, At::PlacingFile, At::PlacingDescription, At::BeginWithALinkToTheSources,
                        At::PlacingDescriptionWithALink})
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        if (at == At::Staging && mode == FileTransfer::Mode::Move) continue; // a move stages nothing here
        // A copy places by path: what it placed before the folder went is in the folder renamed
        // away, out of its reach, and the message says so (the sources are all still there).
        if ((at == At::PlacingDescription || at == At::PlacingDescriptionWithALink) && mode == FileTransfer::Mode::Copy)
            continue;
        const bool link = at == At::BeginWithALinkToTheSources || at == At::PlacingDescriptionWithALink;
        SCOPED_TRACE(std::string(mode == FileTransfer::Mode::Move ? "move" : "copy") + ", at " +
                     std::to_string(static_cast<int>(at)));
        // Removing a link to a folder removes only the link. In the passes where dst ended as a
        // link to src, the sources are therefore not deleted here.
        fs::remove_all(root / "dst");
        fs::remove_all(root / "renamed");
        fs::create_directories(root / "dst");
        const fs::path one = Write(root / "src" / "1.doc", "1");
        const fs::path two = Write(root / "src" / "2.doc", std::string(2 << 20, '2'));
        const fs::path twoDesc = Write(root / "src" / "2.doc.txt", "d");
        const fs::path three = Write(root / "src" / "3.doc", "3");
        FileTransfer transfer;
        bool renamed = false;
        // Acts once per pass, as the step or report that calls it may come again. The old folder
        // lives on under another name, which lets the test look at what the send left in it.
        auto rename = [&] {
            if (renamed) return;
            fs::rename(root / "dst", root / "renamed");
            // A new folder of the old name is not the one the user picked.
            if (link) {
                // Here the path dst/2.doc leads to the source 2.doc itself. A check by path alone
                // would find the file already in place and report it as arrived.
                fs::create_directory_symlink(root / "src", root / "dst");
            } else {
                fs::create_directories(root / "dst");
                if (at == At::PlacingFile) Write(root / "dst" / "2.doc", "theirs");
            }
            renamed = true;
        };
        int reports = 0;
        transfer.onProgress = [&](const std::string& file, std::uint64_t, std::uint64_t) {
            // Counts only the reports for 2.doc: the first is the beginning of its group, the
            // second comes before it is staged. For the placing cases the number is 0, which the
            // counter never equals, and the step watch below does the renaming instead.
            const int when = at == At::Begin || at == At::BeginWithALinkToTheSources ? 1 : at == At::Staging ? 2 : 0;
            if (file == P(two) && ++reports == when) rename();
        };
        StepWatch watch([&](shell::TransferStep step, const std::string& path) {
            const std::string name = fs::path(path).filename().string();
            if (step == shell::TransferStep::Placing &&
                ((at == At::PlacingFile && name == "2.doc") ||
                 ((at == At::PlacingDescription || at == At::PlacingDescriptionWithALink) && name == "2.doc.txt")))
                rename();
        });
        const auto outcomes =
            transfer.Run(mode, {{P(one)}, {P(two), P(twoDesc)}, {P(three)}}, Folder(root / "dst"));
        ASSERT_TRUE(renamed);
        EXPECT_TRUE(transfer.DestinationGone());
        // The first file was in its place before the folder went, so it stays Arrived. Everything
        // after fails with one and the same reason, the third group too, though nothing was wrong
        // with it.
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{
                                        {State::Arrived}, {State::Failed, State::Failed}, {State::Failed}}));
        const std::string gone = Cp("папка назначения пропала (её переименовали или удалили)");
        EXPECT_EQ(outcomes[1][0].reason, gone);
        EXPECT_EQ(outcomes[1][1].reason, gone);
        EXPECT_EQ(outcomes[2][0].reason, gone);
        EXPECT_EQ(Read(two), std::string(2 << 20, '2'));
        EXPECT_EQ(Read(twoDesc), "d");
        EXPECT_EQ(Read(three), "3");
        EXPECT_EQ(Listing(root / "renamed"), std::vector<std::string>{"1.doc"}); // no temporary left
        if (link) {
            // Nothing found there counts as already in place; a moved source stays as well, as
            // every move's does once its destination is gone.
            EXPECT_EQ(Listing(root / "src"), (std::vector<std::string>{"1.doc", "2.doc", "2.doc.txt", "3.doc"}));
        } else if (at == At::PlacingFile) {
            // The new folder holds just the file planted there: it was neither replaced nor joined
            // by anything sent to the folder the user had picked.
            EXPECT_EQ(Listing(root / "dst"), std::vector<std::string>{"2.doc"});
            EXPECT_EQ(Read(root / "dst" / "2.doc"), "theirs");
        } else {
            EXPECT_TRUE(Listing(root / "dst").empty());
        }
        // A move took the first file to the renamed folder; it goes back to its source name so
        // that the next pass begins with the same files.
        if (mode == FileTransfer::Mode::Move) fs::rename(root / "renamed" / "1.doc", one);
    }
}

TEST_F(FileTransferTest, FileInPlaceMetAfterTheDestinationWentHasNotArrived)
{
    // Copies checked ahead of their placing: one of them is in its destination already, found
    // there before the folder was renamed away and met just after.
    std::vector<shell::TransferGroup> groups;
    // Forty groups, of which number 20 is a file that lies in the destination already. The folder
    // is exchanged when k19.doc has been placed, right before that group's turn.
    for (int i = 0; i < 40; ++i)
        groups.push_back({P(Write((i == 20 ? root / "dst" : root / "src") / ("k" + std::to_string(i) + ".doc"), "k"))});
    StepWatch watch([&](shell::TransferStep step, const std::string& path) {
        if (step != shell::TransferStep::Placed || fs::path(path).filename() != "k19.doc") return;
        fs::rename(root / "dst", root / "renamed");
        fs::create_directories(root / "dst");
    });
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Copy, groups, Folder(root / "dst"));
    EXPECT_EQ(outcomes[19][0].state, State::Arrived);
    // The file was found in place earlier, but by now it lies in the folder renamed away.
    // Reporting Arrived from the earlier look would name a folder that does not have it.
    EXPECT_EQ(outcomes[20][0].state, State::Failed);
    EXPECT_EQ(outcomes[20][0].reason, Cp("папка назначения пропала (её переименовали или удалили)"));
}

TEST_F(FileTransferTest, MoveByAUserWhoMayNotRemoveTheSourcesMovesNothing)
{
    // Another disk, so the move is a copy: the sources' removal would come last, after the
    // copies are in place; a user who may not remove them is refused before anything is sent.
    std::string why;
    const fs::path other = OtherFileSystem(why);
    if (other.empty()) GTEST_SKIP() << why;
    const fs::path file = Write(other / "a.doc", "a");
    const fs::path desc = Write(other / "a.doc.txt", "d");
    // The source folder becomes 0755, so others may read the files but not remove names from it;
    // the destination is open to all. The right to remove the sources is then the one thing the
    // user lacks.
    fs::permissions(other, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root / "dst", fs::perms::all);
    // The user is dropped in a child, as a process cannot take its rights back afterwards. A
    // failed expectation in a child would not reach this process, so each check there has an exit
    // code of its own: 10 for the change of user, 11 for the states, 12 for the reason.
    const int code = test_support::RunInChild([&] {
        if (!test_support::DropToNobody()) return 10;
        const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file), P(desc)}}, Folder(root / "dst"));
        if (States(outcomes) != std::vector<std::vector<State>>{{State::Failed, State::Failed}}) return 11;
        if (outcomes[0][0].reason != Cp("нет доступа")) return 12;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(file), "a");
    EXPECT_EQ(Read(desc), "d");
    EXPECT_TRUE(Listing(root / "dst").empty());
}

TEST_F(FileTransferTest, CopyOfAKilledSendIsRemovedByTheNextSend)
{
    const fs::path big = Write(root / "src" / "big.doc", std::string(4 << 20, 'b'));
    // A send killed half way through its copy, as by a power cut or SIGKILL.
    const int code = test_support::RunInChild([&] {
        FileTransfer transfer;
        transfer.onProgress = [](const std::string&, std::uint64_t done, std::uint64_t) {
            // Ends the process at the first report of 2 MiB or more out of 4. SIGKILL cannot be
            // caught, so no destructor or handler gets to clean up, and the temporary stays as it
            // was.
            if (done >= (2u << 20)) ::raise(SIGKILL);
        };
        transfer.Run(FileTransfer::Mode::Copy, {{P(big)}}, Folder(root / "dst"));
        return 0;
    });
    // A child ended by a signal is reported as 128 plus its number, so 128 + 9 = 137. Any other
    // value means that the send ended before it could be killed.
    ASSERT_EQ(code, 128 + SIGKILL);
    const std::vector<std::string> left = Temps(root / "dst");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(catalog::IsTextFilePath(P(root / "dst" / left[0]))); // never catalogued meanwhile
    EXPECT_EQ(Listing(root / "dst"), left);

    // The mark is what lets the next send tell this leftover from a file of the user's. The lock
    // vanished with the process, so nothing holds it any more.
    EXPECT_TRUE(HasMark(root / "dst" / left[0]));
    fs::remove_all(g_dataHome / "Trash");

    const fs::path next = Write(root / "src" / "next.doc", "n");
    FileTransfer transfer;
    // The next send is a move of an unrelated file. Cleaning up therefore depends neither on the
    // kind of send nor on which file was being copied.
    const auto outcomes = transfer.Run(FileTransfer::Mode::Move, {{P(next)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
    EXPECT_TRUE(transfer.StaleLeft().empty());
    EXPECT_EQ(Listing(root / "dst"), std::vector<std::string>{"next.doc"});
    EXPECT_EQ(TrashListing(), left);
    EXPECT_EQ(Read(big), std::string(4 << 20, 'b'));
}

TEST_F(FileTransferTest, SendIntoAFolderAnotherSendIsFillingLeavesItsCopyAlone)
{
    const fs::path big = Write(root / "src" / "big.doc", std::string(4 << 20, 'b'));
    const fs::path small = Write(root / "src" / "small.doc", "s");
    FileTransfer first;
    bool second = false;
    // The second send runs inside the first one's progress report, so the first is halted with its
    // copy between 1 and 4 MiB. The flag lets this happen once.
    first.onProgress = [&](const std::string&, std::uint64_t done, std::uint64_t) {
        if (second || done < (1u << 20) || done >= (4u << 20)) return;
        second = true;
        // Another send into the same folder while the first one's copy is half written.
        const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Copy, {{P(small)}}, Folder(root / "dst"));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
        // One temporary is left at this point, the first send's: the second has finished with its
        // own and has not taken the other for a leftover.
        EXPECT_EQ(Temps(root / "dst").size(), 1u);
    };
    const auto outcomes = first.Run(FileTransfer::Mode::Copy, {{P(big)}}, Folder(root / "dst"));
    ASSERT_TRUE(second);
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
    EXPECT_EQ(Read(root / "dst" / "big.doc"), std::string(4 << 20, 'b'));
    EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{"big.doc", "small.doc"}));
}

// ---- What a send must never do to a file, checked at the step where it could ----

TEST_F(FileTransferTest, FileAnotherProgramHoldsLockedIsSentWithoutWaiting)
{
    // A database or a mail box holds its file with flock for as long as it runs.
    const fs::path file = Write(root / "src" / "mail.box", "letters");
    const fs::path desc = Write(root / "src" / "mail.box.txt", "d");
    // A separate opening in this process holds the lock for the whole send. The child inherits the
    // descriptor, but the send opens the file anew and would meet the lock like a stranger.
    const int held = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // In a child, so that the alarm ends only it. A send stuck on the lock is killed after twenty
    // seconds and gives a code other than 0, and the whole run does not hang.
    const int code = test_support::RunInChild([&] {
        ::alarm(20); // a send that waits for the lock never ends: the alarm ends it
        const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file), P(desc)}}, Folder(root / "dst"));
        return States(outcomes) == std::vector<std::vector<State>>{{State::Arrived, State::Arrived}} ? 0 : 3;
    });
    ::close(held);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(root / "dst" / "mail.box"), "letters");
    EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{"mail.box", "mail.box.txt"}));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(FileTransferTest, FileAlreadyAtItsDestinationIsNeverReplacedByAnotherOfItsName)
{
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move})
        for (const bool placedFirst : {false, true}) {
            SCOPED_TRACE(std::string(mode == FileTransfer::Mode::Move ? "move" : "copy") +
                         (placedFirst ? ", the file in place first" : ", the other first"));
            fs::remove_all(root / "src");
            fs::remove_all(root / "dst");
            fs::remove_all(g_dataHome / "Trash");
            const fs::path there = Write(root / "dst" / "x.doc", "already there");
            const fs::path thereDesc = Write(root / "dst" / "x.doc.txt", "its label");
            const fs::path other = Write(root / "src" / "x.doc", "another");
            const fs::path otherDesc = Write(root / "src" / "x.doc.txt", "another label");
            // One group is the file that lies in the destination, the other a different file of
            // the same name. They are sent in both orders: the one in place wins even when it is
            // second in the list, so it has to be known before anything is placed.
            const shell::TransferGroup inPlace{P(there), P(thereDesc)}, second{P(other), P(otherDesc)};
            const auto outcomes = FileTransfer().Run(mode, placedFirst ? std::vector{inPlace, second} : std::vector{second, inPlace},
                                                     Folder(root / "dst"));
            // The outcomes follow the order of the groups, so the index is picked by which group
            // came first.
            const auto& theOther = outcomes[placedFirst ? 1 : 0];
            const auto& theFile = outcomes[placedFirst ? 0 : 1];
            EXPECT_EQ(theFile[0].state, State::Arrived);
            EXPECT_EQ(theOther[0].state, State::Failed);
            EXPECT_EQ(theOther[0].reason, Cp("в эту папку уже отправлен другой файл с таким именем"));
            EXPECT_EQ(Read(there), "already there");
            EXPECT_EQ(Read(thereDesc), "its label");
            EXPECT_EQ(Read(other), "another");
            EXPECT_EQ(Read(otherDesc), "another label");
            EXPECT_TRUE(TrashListing().empty());
        }
}

TEST_F(FileTransferTest, EveryPathThatLeadsToTheFileInPlaceKeepsAnotherOfItsNameOut)
{
    // The destination's own file, selected under each path that can lead to it, with another
    // file of its name sent first: the first look must know it is in place already.
    struct Case {
        const char* name;
        // A function, not a ready path, because the folders are cleared before each pass and the
        // links must be made again. It is called once x.doc exists, as a hard link can only be
        // made to a file that is there.
        std::function<fs::path()> path; // makes the path and gives it
    };
    const std::vector<Case> cases = {
        {"its own folder", [&] { return root / "dst" / "x.doc"; }},
        {"a linked folder",
         [&] {
             fs::create_directory_symlink(root / "dst", root / "alias");
             return root / "alias" / "x.doc";
         }},
        {"a link to it",
         [&] {
             fs::create_directories(root / "links");
             fs::create_symlink(root / "dst" / "x.doc", root / "links" / "x.doc");
             return root / "links" / "x.doc";
         }},
        {"a second hard link",
         [&] {
             fs::create_directories(root / "hard");
             fs::create_hard_link(root / "dst" / "x.doc", root / "hard" / "x.doc");
             return root / "hard" / "x.doc";
         }},
    };
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode == FileTransfer::Mode::Move ? "move, " : "copy, ") + c.name);
            // alias is a link to dst, and remove_all deletes just the link.
            for (const char* folder : {"src", "dst", "alias", "links", "hard"}) fs::remove_all(root / folder);
            fs::remove_all(g_dataHome / "Trash");
            const fs::path there = Write(root / "dst" / "x.doc", "already there");
            const fs::path other = Write(root / "src" / "x.doc", "another");
            const fs::path inPlace = c.path();
            const auto outcomes = FileTransfer().Run(mode, {{P(other)}, {P(inPlace)}}, Folder(root / "dst"));
            ASSERT_EQ(outcomes.size(), 2u);
            // Only the other file's outcome is checked. What becomes of the file in place depends
            // on the path: a move of a second hard link, for one, has a rule and a test of its own
            // below.
            EXPECT_EQ(outcomes[0][0].state, State::Failed);
            EXPECT_EQ(outcomes[0][0].reason, Cp("в эту папку уже отправлен другой файл с таким именем"));
            EXPECT_EQ(Read(there), "already there");
            EXPECT_EQ(Read(other), "another");
            EXPECT_TRUE(TrashListing().empty());
        }
}

TEST_F(FileTransferTest, FileMountedInAnotherFolderIsKnownAsTheOneInPlace)
{
    // The destination's own file bind-mounted into another folder: one name, another folder, and
    // still the file in place. Another file of its name sent first must not send it to the trash.
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        SCOPED_TRACE(mode == FileTransfer::Mode::Move ? "move" : "copy");
        fs::remove_all(root / "src");
        fs::remove_all(root / "dst");
        fs::remove_all(g_dataHome / "Trash");
        const fs::path there = Write(root / "dst" / "x.doc", "already there");
        const fs::path other = Write(root / "src" / "x.doc", "another");
        // An empty file to mount upon; after the mount the path shows the destination's own file,
        // inode included.
        const fs::path bound = Write(root / "bound" / "x.doc", "");
        if (!Mount(bound, there.c_str(), nullptr, MS_BIND, nullptr))
            GTEST_SKIP() << "cannot bind-mount a file here (needs root with CAP_SYS_ADMIN)";
        const auto outcomes = FileTransfer().Run(mode, {{P(other)}, {P(bound)}}, Folder(root / "dst"));
        ::umount2(bound.c_str(), MNT_DETACH);
        // The mount is taken off within the pass, since the next pass writes to this path again
        // and would write through it. Its record, at the front as the newest, is dropped so that
        // TearDown does not unmount the path a second time.
        mounts.erase(mounts.begin());
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[0][0].state, State::Failed);
        EXPECT_EQ(outcomes[0][0].reason, Cp("в эту папку уже отправлен другой файл с таким именем"));
        EXPECT_EQ(Read(there), "already there");
        EXPECT_EQ(Read(other), "another");
        EXPECT_TRUE(TrashListing().empty());
    }
}

TEST_F(FileTransferTest, MovedSourceThatChangedMeanwhileStaysWithItsDescription)
{
    std::string why;
    const fs::path other = OtherFileSystem(why);
    struct Case {
        const char* name;
        fs::path to; // the destination: this disk (a link) or another (a copy)
    };
    std::vector<Case> cases{{"same disk", root / "dst"}};
    if (!other.empty()) cases.push_back({"another disk", other});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Write(root / "src" / "report.odt", "version 1");
        const fs::path desc = Write(root / "src" / "report.odt.txt", "label");
        // An editor saves a new version (a new file renamed over the old) once the old one is
        // in place, before the sources go.
        StepWatch watch([&](shell::TransferStep step, const std::string& path) {
            // Waits for the file to be placed and then puts a new inode at the old name. On one
            // disk the new name still leads to the old inode, so the arrived file keeps version 1
            // while the source shows version 2.
            if (step != shell::TransferStep::Placed || fs::path(path).filename() != "report.odt") return;
            Write(root / "src" / "report.odt.new", "version 2");
            fs::rename(root / "src" / "report.odt.new", file);
        });
        const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file), P(desc)}}, Folder(c.to));
        // Arrived with a reason is a success with a note: the file is in its new place, but
        // something was left at the old one. The description arrived too, yet its source stays, so
        // that the new version keeps its label.
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived, State::Arrived}}));
        EXPECT_EQ(outcomes[0][0].reason, Cp("файл на старом месте изменился во время отправки и остался там"));
        EXPECT_EQ(outcomes[0][1].reason, Cp("остался и на старом месте, потому что там остался связанный с ним файл"));
        EXPECT_EQ(Read(file), "version 2");
        EXPECT_EQ(Read(desc), "label");
        EXPECT_EQ(Read(c.to / "report.odt"), "version 1");
        fs::remove_all(c.to);
        fs::create_directories(c.to);
    }
    if (other.empty()) GTEST_SKIP() << "only the same disk: " << why;
}

TEST_F(FileTransferTest, SourceWrittenToWhileItIsCopiedIsNotSent)
{
    std::string why;
    const fs::path other = OtherFileSystem(why);
    // Another disk is needed so that the move has to copy the bytes as well; on the same disk a
    // move has no copying during which the file could change.
    if (other.empty()) GTEST_SKIP() << why;
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        SCOPED_TRACE(mode == FileTransfer::Mode::Move ? "move" : "copy");
        const fs::path file = Write(root / "src" / "log.txt.gz", std::string(3 << 20, 'l'));
        FileTransfer transfer;
        bool appended = false;
        transfer.onProgress = [&](const std::string&, std::uint64_t done, std::uint64_t) {
            // Appends once, in the middle of the copy. The source grows from 3145728 to 3145732
            // bytes, so what was read so far no longer makes up one state of the file.
            if (appended || done == 0 || done >= (3u << 20)) return;
            std::ofstream(file, std::ios::binary | std::ios::app) << "more";
            appended = true;
        };
        const auto outcomes = transfer.Run(mode, {{P(file)}}, Folder(other));
        ASSERT_TRUE(appended);
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed}}));
        // The copy is thrown away rather than placed, as it might mix two versions. A move keeps
        // the source with everything the other program wrote.
        EXPECT_EQ(outcomes[0][0].reason, Cp("файл изменился, пока его копировали; он остался на месте"));
        EXPECT_EQ(Read(file), std::string(3 << 20, 'l') + "more");
        EXPECT_TRUE(Listing(other).empty());
    }
}

TEST_F(FileTransferTest, ExtendedAttributesAndTheAccessListTravelWithACopy)
{
    // An access list of its own: the owner reads and writes, user 4242 reads, nobody else.
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const std::uint32_t version = 2;
    const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 4, 4242}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    std::string acl(reinterpret_cast<const char*>(&version), 4);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    std::string why;
    const fs::path other = OtherFileSystem(why);
    std::vector<fs::path> destinations{root / "dst"};
    if (!other.empty()) destinations.push_back(other);
    for (const fs::path& to : destinations) {
        SCOPED_TRACE(to);
        const fs::path file = Write(root / "src" / "photo.jpg", "jpeg");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        ASSERT_EQ(::setxattr(file.c_str(), "user.xdg.tags", "holiday", 7, 0), 0);
        // Not every file system takes access lists. When this one refuses, the list is left out of
        // the comparison and the other attributes are still checked.
        const bool withAcl = ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
        const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Copy, {{P(file)}}, Folder(to));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
        char value[64] = {};
        EXPECT_EQ(::getxattr((to / "photo.jpg").c_str(), "user.xdg.tags", value, sizeof value), 7);
        EXPECT_STREQ(value, "holiday");
        if (withAcl) {
            std::string copied(acl.size(), '\0');
            // The buffer has just the size of the list that was set, so a longer list in the copy
            // makes the call fail instead of being cut to fit.
            EXPECT_EQ(::getxattr((to / "photo.jpg").c_str(), "system.posix_acl_access", copied.data(), copied.size()),
                      static_cast<ssize_t>(acl.size()));
            EXPECT_EQ(copied, acl);
        }
        EXPECT_EQ(fs::status(to / "photo.jpg").permissions() & fs::perms::mask,
                  fs::status(file).permissions() & fs::perms::mask);
        EXPECT_FALSE(HasMark(to / "photo.jpg"));
        // A copy leaves its source. Writing to it again would keep the old permissions and
        // attributes, so it is removed to give the next destination a file made afresh.
        fs::remove(file);
    }
    if (other.empty()) GTEST_SKIP() << "only the same disk: " << why;
}

TEST_F(FileTransferTest, MoveToADiskThatKeepsNoExtendedAttributesKeepsTheSource)
{
    const fs::path file = Write(root / "src" / "photo.jpg", "jpeg");
    const fs::path desc = Write(root / "src" / "photo.jpg.txt", "label");
    // A move must not lose this without a word. The destination below cannot store it, so the
    // source is the only place where it survives.
    ASSERT_EQ(::setxattr(file.c_str(), "user.xdg.origin.url", "https://example.org/p.jpg", 25, 0), 0);
    // The child gets mounts of its own, made private first so that the ramfs does not spread to
    // the parent's view. The mount ends with the child and needs no record for TearDown, but the
    // arrived file can only be read inside the child.
    const int code = test_support::RunInChild([&] {
        // ramfs keeps no attributes of the user's: a disk of its own, seen by this child only.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("ramfs", (root / "dst").c_str(), "ramfs", 0, nullptr) != 0)
            return test_support::kSkipped;
        const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file), P(desc)}}, Folder(root / "dst"));
        if (States(outcomes) != std::vector<std::vector<State>>{{State::Arrived, State::Arrived}}) return 3;
        if (outcomes[0][0].reason != Cp("папка назначения не хранит его расширенные атрибуты (user.xdg.origin.url), "
                                        "поэтому он остался и на старом месте"))
            return 4;
        if (Read(root / "dst" / "photo.jpg") != "jpeg") return 5;
        return 0;
    });
    if (code == test_support::kSkipped) GTEST_SKIP() << "no ramfs can be mounted here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(code, 0);
    // Both sources remain: the picture because its attribute could not travel, the label because
    // it stays with its picture.
    EXPECT_EQ(Read(file), "jpeg");
    EXPECT_EQ(Read(desc), "label");
}

TEST_F(FileTransferTest, EveryGroupLetsAStopTakeEffectEvenWhenItsFilesAreGone)
{
    // A disk that is not plugged in: every selected file is gone.
    std::vector<shell::TransferGroup> groups;
    for (int i = 0; i < 2000; ++i) groups.push_back({P(root / "unplugged" / (std::to_string(i) + ".doc"))});
    FileTransfer transfer;
    std::size_t calls = 0;
    transfer.onProgress = [&](const std::string&, std::uint64_t, std::uint64_t) { ++calls; };
    // Each group is expected to report once, even when its file is missing. Groups 0 to 8 make
    // nine reports and fail; the report of group 9 is the tenth, so that group and the rest are
    // cancelled instead of being looked for one after another.
    transfer.stopRequested = [&] { return calls >= 10; };
    const auto outcomes = transfer.Run(FileTransfer::Mode::Move, groups, Folder(root / "dst"));
    ASSERT_EQ(outcomes.size(), groups.size());
    EXPECT_EQ(outcomes[0][0].state, State::Failed);
    EXPECT_EQ(outcomes[8][0].state, State::Failed);
    EXPECT_EQ(outcomes[9][0].state, State::Cancelled);
    EXPECT_EQ(outcomes.back()[0].state, State::Cancelled);
}

// More groups than one stretch of looks takes, looked at on every core: each keeps its own
// outcome, and a file in place in the last stretch keeps out one of its name in the first.
TEST_F(FileTransferTest, GroupsLookedAtTogetherKeepTheirOwnOutcomes)
{
    constexpr int kGroups = 17000;
    std::vector<shell::TransferGroup> groups;
    for (int k = 0; k < kGroups; ++k) {
        const std::string name = std::to_string(k) + ".doc";
        // The groups repeat in threes: a file with its description, a missing file, and the first
        // of the three once more. So groups 0 and 2 are one pair of files, and group 1 fails. A
        // result stored at the wrong index would break this pattern.
        if (k % 3 == 0) groups.push_back({P(Write(root / "src" / name, name)), P(Write(root / "src" / (name + ".txt"), "label " + name))});
        else if (k % 3 == 1) groups.push_back({P(root / "unplugged" / name)});
        else groups.push_back(groups[static_cast<std::size_t>(k - 2)]);
    }
    const fs::path there = Write(root / "dst" / "z.doc", "already there");
    // Two slots are taken over after the loop: number 4, a missing one until now, gets a file
    // named z.doc, and number 16997, near the very end, gets the z.doc that is already in the
    // destination.
    groups[4] = {P(Write(root / "src" / "z.doc", "another"))};
    groups[kGroups - 3] = {P(there)};

    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, groups, Folder(root / "dst"));
    ASSERT_EQ(outcomes.size(), groups.size());
    for (int k = 0; k < kGroups; ++k) {
        SCOPED_TRACE("group " + std::to_string(k));
        const auto& o = outcomes[static_cast<std::size_t>(k)];
        ASSERT_EQ(o.size(), groups[static_cast<std::size_t>(k)].size());
        if (k == 4) {
            EXPECT_EQ(o[0].state, State::Failed);
            EXPECT_EQ(o[0].reason, Cp("в эту папку уже отправлен другой файл с таким именем"));
        } else if (k == kGroups - 3) {
            EXPECT_EQ(o[0].state, State::Arrived);
        } else if (k % 3 == 1) {
            EXPECT_EQ(o[0].state, State::Failed);
            EXPECT_EQ(o[0].reason, Cp("файл не найден"));
        } else {
            // A repeated group has the files of the group two before it, so for k = 5 the name is
            // 3.doc. Its outcome is Arrived, though the files were moved only once.
            const std::string name = std::to_string(k % 3 == 0 ? k : k - 2) + ".doc";
            EXPECT_EQ(States({o}), (std::vector<std::vector<State>>{{State::Arrived, State::Arrived}}));
            if (k % 3 == 0) {
                EXPECT_EQ(Read(root / "dst" / name), name);
                EXPECT_EQ(Read(root / "dst" / (name + ".txt")), "label " + name);
            }
        }
    }
    EXPECT_EQ(Read(there), "already there");
    EXPECT_EQ(Read(root / "src" / "z.doc"), "another");
    // All that could move has moved, and the one file refused for its name is still there.
    EXPECT_EQ(Listing(root / "src"), std::vector<std::string>{"z.doc"});
}

// A share that answers slowly makes the first look at thousands of files long: a stop asked
// meanwhile ends the send there, before any file is sent.
TEST_F(FileTransferTest, StopDuringTheFirstLookSendsNothing)
{
    std::vector<shell::TransferGroup> groups;
    for (int i = 0; i < 5000; ++i) groups.push_back({P(root / "unplugged" / (std::to_string(i) + ".doc"))});
    groups.push_back({P(Write(root / "src" / "first.doc", "first"))});
    FileTransfer transfer;
    int asked = 0;
    // Lets the first question pass and says stop at the second. With 5000 missing files ahead of
    // the only real one, that falls into the first look, well before anything could be sent.
    transfer.stopRequested = [&] { return ++asked >= 2; };
    const auto outcomes = transfer.Run(FileTransfer::Mode::Move, groups, Folder(root / "dst"));
    ASSERT_EQ(outcomes.size(), groups.size());
    // Cancelled also for the missing files: after a stop in the look nothing is reported as
    // failed, even where a file is known to be absent.
    for (const auto& o : outcomes) ASSERT_EQ(o[0].state, State::Cancelled);
    EXPECT_EQ(Read(root / "src" / "first.doc"), "first");
    EXPECT_TRUE(Listing(root / "dst").empty());
}

TEST_F(FileTransferTest, OneFileUnderTwoPathsIsSentOnce)
{
    const fs::path file = Write(root / "real" / "x.doc", "x");
    const fs::path desc = Write(root / "real" / "x.doc.txt", "label");
    // The same two files can be reached through the real folder and through a link to it, so the
    // paths differ as text. The move must know them as one, or the second group would be refused
    // as another file of the same name.
    fs::create_directory_symlink(root / "real", root / "alias");
    const auto outcomes = FileTransfer().Run(
        FileTransfer::Mode::Move,
        {{P(root / "alias" / "x.doc"), P(root / "alias" / "x.doc.txt")}, {P(file), P(desc)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes),
              (std::vector<std::vector<State>>{{State::Arrived, State::Arrived}, {State::Arrived, State::Arrived}}));
    EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{"x.doc", "x.doc.txt"}));
    EXPECT_TRUE(Listing(root / "real").empty());
}

TEST_F(FileTransferTest, MoveOfASecondHardLinkOfTheDestinationFileIsRefusedWhole)
{
    const fs::path there = Write(root / "dst" / "x.doc", "x");
    const fs::path thereDesc = Write(root / "dst" / "x.doc.txt", "its label");
    // Both names lead to one inode. Renaming one hard link over another does nothing and leaves
    // both names, so such a move could not be carried out; nor may the old file be trashed as if
    // it were a different one.
    fs::create_hard_link(there, root / "src" / "x.doc");
    const fs::path desc = Write(root / "src" / "x.doc.txt", "other label");
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(root / "src" / "x.doc"), P(desc)}},
                                             Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed, State::Failed}}));
    EXPECT_EQ(outcomes[0][0].reason, Cp("этот же файл уже есть в папке назначения под тем же именем "
                                        "(это две жёсткие ссылки на один файл)"));
    EXPECT_EQ(Read(root / "src" / "x.doc"), "x");
    // The group's own description is not placed either. Had it been, it would have replaced the
    // label of the file that was there.
    EXPECT_EQ(Read(desc), "other label");
    EXPECT_EQ(Read(thereDesc), "its label");
}

TEST_F(FileTransferTest, TheProgramsOwnFilesAreNeverSent)
{
    // The literal is in two parts because E is a hexadecimal digit and would otherwise be read as
    // part of the escape before it.
    const fs::path program = Write(root / "prog" / "polochnik", "\x7f" "ELF");
    const fs::path catalog = Write(root / "prog" / "polochnik.ini", "/a\r\n");
    const fs::path saved = Write(root / "prog" / "polochnik.ini.saved", "/b\r\n");
    const fs::path archiveElsewhere = Write(root / "elsewhere" / "arc", "");
    // One of the files beside the program is a link to a place elsewhere. The path sent below is
    // the target's own, in another folder and under another name, and it is still refused.
    fs::create_symlink(archiveElsewhere, root / "prog" / "polochnik.arc");
    // Begins with the program's name without being one of its files: the test for the program's
    // own files must not go by the beginning of the name alone.
    const fs::path notOurs = Write(root / "prog" / "polochnikova.doc", "a user's file");
    FileTransfer transfer;
    transfer.programFile = program.string();
    const auto outcomes = transfer.Run(FileTransfer::Mode::Move,
                                       {{P(program)}, {P(catalog)}, {P(saved)}, {P(archiveElsewhere)}, {P(notOurs)}},
                                       Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{
                                    {State::Failed}, {State::Failed}, {State::Failed}, {State::Failed}, {State::Arrived}}));
    EXPECT_EQ(outcomes[1][0].reason, Cp("это файл самой программы, его нельзя отправить"));
    EXPECT_EQ(Listing(root / "dst"), std::vector<std::string>{"polochnikova.doc"});
    EXPECT_EQ(Read(catalog), "/a\r\n");
}

TEST_F(FileTransferTest, UndoBringsBackTheFileItTrashedNotAnEarlierOneOfItsName)
{
    // The trash holds an earlier file of the same name already.
    fs::remove_all(g_dataHome / "Trash");
    const fs::path earlier = Write(root / "dst" / "x.doc", "earlier, trashed long ago");
    // An empty string means success. This puts an x.doc in the trash beforehand, so the one
    // trashed by the send has to be stored there under some other name, and an undo that went by
    // the name x.doc would restore the wrong file.
    ASSERT_EQ(shell::MoveToTrash(earlier.string()), "");
    Write(root / "dst" / "x.doc", "old");
    const fs::path file = Write(root / "src" / "x.doc", "new");
    const fs::path desc = Write(root / "src" / "x.doc.txt", "d");
    // Something appears at the description's name just before it is placed: never replaced, and
    // the group is undone.
    StepWatch watch([&](shell::TransferStep step, const std::string& path) {
        if (step == shell::TransferStep::Placing && fs::path(path).filename() == "x.doc.txt")
            Write(root / "dst" / "x.doc.txt", "planted");
    });
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Copy, {{P(file), P(desc)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed, State::Failed}}));
    EXPECT_EQ(Read(root / "dst" / "x.doc"), "old");
    EXPECT_EQ(Read(root / "dst" / "x.doc.txt"), "planted");
    // Only the earlier file is left in the trash, with its own content; the one the send put there
    // has gone back to the folder.
    EXPECT_EQ(TrashListing(), std::vector<std::string>{"x.doc"});
    EXPECT_EQ(Read(g_dataHome / "Trash" / "files" / "x.doc"), "earlier, trashed long ago");
}

TEST_F(FileTransferTest, FileThatAppearsWhereTheTrashedOneWasIsNotReplacedByTheUndo)
{
    fs::remove_all(g_dataHome / "Trash");
    Write(root / "dst" / "x.doc", "old");
    const fs::path file = Write(root / "src" / "x.doc", "new");
    StepWatch watch([&](shell::TransferStep step, const std::string& path) {
        // The name is free for a moment after the old file went to the trash, and a new one takes
        // it. The send can neither place its file there nor return the old one, so the old one
        // stays in the trash and the reason has to say where it is.
        if (step == shell::TransferStep::Trashed && fs::path(path).filename() == "x.doc")
            Write(root / "dst" / "x.doc", "appeared meanwhile");
    });
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Copy, {{P(file)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed}}));
    EXPECT_NE(outcomes[0][0].reason.find(Cp("он остался в корзине")), std::string::npos) << outcomes[0][0].reason;
    EXPECT_EQ(Read(root / "dst" / "x.doc"), "appeared meanwhile");
    EXPECT_EQ(Read(g_dataHome / "Trash" / "files" / "x.doc"), "old");
    EXPECT_EQ(Read(file), "new");
}

TEST_F(FileTransferTest, UndoLeavesAFileThatTookAPlacedNameMeanwhile)
{
    // Once the file has its name, something appears at the description's name, and the user's
    // own file may be renamed over the file: the group is undone, but only the file it placed
    // leaves its name. A move on one disk gives the names straight away, a copy through
    // temporaries.
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move})
    for (const bool renamedOver : {false, true}) {
        SCOPED_TRACE(std::string(mode == FileTransfer::Mode::Move ? "move" : "copy") +
                     (renamedOver ? ", the user's file renamed over it" : ""));
        fs::remove_all(root / "dst");
        fs::create_directories(root / "dst");
        const fs::path file = Write(root / "src" / "x.doc", "new");
        const fs::path desc = Write(root / "src" / "x.doc.txt", "d");
        StepWatch watch([&](shell::TransferStep step, const std::string& path) {
            if (step != shell::TransferStep::Placing || fs::path(path).filename() != "x.doc.txt") return;
            if (renamedOver) {
                // The user's file is written elsewhere and renamed over the placed one, so the
                // name now leads to another inode. The undo must compare the file and not only the
                // name, or it would delete the user's.
                Write(root / "mine.doc", "the user's own");
                fs::rename(root / "mine.doc", root / "dst" / "x.doc");
            }
            Write(root / "dst" / "x.doc.txt", "planted");
        });
        const auto outcomes = FileTransfer().Run(mode, {{P(file), P(desc)}}, Folder(root / "dst"));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed, State::Failed}}));
        // The remark about another file is expected in just one of the two cases, so whether it
        // was found is compared with the flag.
        EXPECT_EQ(outcomes[0][1].reason.find(Cp("уже другой файл, он оставлен как есть")) != std::string::npos,
                  renamedOver)
            << outcomes[0][1].reason;
        if (renamedOver) {
            EXPECT_EQ(Read(root / "dst" / "x.doc"), "the user's own");
        }
        EXPECT_EQ(Read(root / "dst" / "x.doc.txt"), "planted");
        // Nothing else of the send is left in the folder: its temporaries and names were taken away.
        EXPECT_EQ(Listing(root / "dst"), renamedOver ? (std::vector<std::string>{"x.doc", "x.doc.txt"})
                                                     : (std::vector<std::string>{"x.doc.txt"}));
        EXPECT_EQ(Read(file), "new");
        EXPECT_EQ(Read(desc), "d");
    }
}

TEST_F(FileTransferTest, UndoOnAnotherDiskBringsTheFileBackFromThatDisksTrash)
{
    // A disk of its own (an ext4 image on a loop device), whose trash is at its top.
    const fs::path image = root / "disk.img";
    const fs::path disk = root / "disk";
    fs::create_directories(disk);
    {
        std::ofstream(image, std::ios::binary).close();
        // The image grows to 8 MiB by setting its length, with no data written.
        fs::resize_file(image, 8 << 20);
    }
    const std::string make = "mkfs.ext4 -q -F " + image.string() + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no mkfs.ext4 here";
    const std::string mount = "mount -o loop " + image.string() + " " + disk.string() + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "no loop device can be mounted here (needs CAP_SYS_ADMIN)";
    // This mount was made by a command and not by Mount, so it is recorded by hand for TearDown.
    // It goes to the front like the others.
    mounts.insert(mounts.begin(), disk);
    fs::create_directories(disk / "dst");
    Write(disk / "dst" / "x.doc", "old");
    const fs::path file = Write(root / "src" / "x.doc", "new");
    const fs::path desc = Write(root / "src" / "x.doc.txt", "d");
    StepWatch watch([&](shell::TransferStep step, const std::string& path) {
        if (step == shell::TransferStep::Placing && fs::path(path).filename() == "x.doc.txt")
            Write(disk / "dst" / "x.doc.txt", "planted");
    });
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Copy, {{P(file), P(desc)}}, Folder(disk / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed, State::Failed}}));
    // The message about a file left in the trash must be absent: the old file is on this disk
    // again. Trash and folder are on the same disk here, unlike a trash in the home folder.
    EXPECT_EQ(outcomes[0][0].reason.find(Cp("он остался в корзине")), std::string::npos) << outcomes[0][0].reason;
    EXPECT_EQ(Read(disk / "dst" / "x.doc"), "old");
    const fs::path diskTrash = disk / (".Trash-" + std::to_string(::getuid())) / "files";
    EXPECT_TRUE(!fs::exists(diskTrash) || Listing(diskTrash).empty());
}

TEST_F(FileTransferTest, MoveSourceThatCannotBeRemovedIsNamedAndStays)
{
    const fs::path file = Write(root / "src" / "a.doc", "a");
    const fs::path desc = Write(root / "src" / "a.doc.txt", "d");
    bool mounted = false;
    // Once the new names are on the disk the source turns into a mount point, which nobody may remove.
    StepWatch watch([&](shell::TransferStep step, const std::string&) {
        // At this step the names in the destination are already written to the disk, and only the
        // removal of the sources is left. Mounting the file upon itself leaves its content
        // readable and makes its name impossible to delete.
        if (step == shell::TransferStep::FolderFlushed) mounted = Mount(file, file.c_str(), nullptr, MS_BIND, nullptr);
    });
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file), P(desc)}}, Folder(root / "dst"));
    if (!mounted) GTEST_SKIP() << "cannot bind-mount a file here (needs root with CAP_SYS_ADMIN)";
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived, State::Arrived}}));
    // The file counts as arrived, with the cause of the failed removal as a note; taking the new
    // name back would gain nothing.
    EXPECT_EQ(outcomes[0][0].reason, Cp("файл занят"));
    EXPECT_EQ(Read(file), "a");
    EXPECT_EQ(Read(root / "dst" / "a.doc"), "a");
}

TEST_F(FileTransferTest, SourcesRemovedBesideTheSendKeepTheirOwnNotes)
{
    // Enough files for their sources to go in batches beside the send; one is saved anew once it
    // has its new name, and stays at its old place, said of it and of no other.
    constexpr int kFiles = 600, kSaved = 300;
    std::vector<shell::TransferGroup> groups;
    for (int k = 0; k < kFiles; ++k) groups.push_back({P(Write(root / "src" / (std::to_string(k) + ".doc"), "old"))});
    // The saved file gets its new version right after its own placing, while the sources of other
    // files may be on their way out. The loop below then expects the note at index 300 and an
    // empty reason at the others, which would show a note stored for the wrong file.
    StepWatch watch([&](shell::TransferStep step, const std::string& path) {
        if (step != shell::TransferStep::Placed || fs::path(path).filename() != std::to_string(kSaved) + ".doc") return;
        Write(root / "new.doc", "new version");
        fs::rename(root / "new.doc", root / "src" / (std::to_string(kSaved) + ".doc"));
    });
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, groups, Folder(root / "dst"));
    ASSERT_EQ(outcomes.size(), groups.size());
    for (int k = 0; k < kFiles; ++k) {
        SCOPED_TRACE("file " + std::to_string(k));
        EXPECT_EQ(outcomes[k][0].state, State::Arrived);
        EXPECT_EQ(outcomes[k][0].reason,
                  k == kSaved ? Cp("файл на старом месте изменился во время отправки и остался там") : std::string());
    }
    EXPECT_EQ(Listing(root / "src"), std::vector<std::string>{std::to_string(kSaved) + ".doc"});
    EXPECT_EQ(Read(root / "src" / (std::to_string(kSaved) + ".doc")), "new version");
    EXPECT_EQ(Listing(root / "dst").size(), static_cast<std::size_t>(kFiles));
}

TEST_F(FileTransferTest, ManyCopiesStagedAheadArePlacedInTheirOrder)
{
    // Enough groups for a helper to check and stage some ahead of the one being placed: of two
    // files of one name the first is still the one sent, whichever was staged first; a file
    // already in place keeps out a later one of its name; a user's file is replaced once.
    constexpr int kGroups = 200;
    std::vector<shell::TransferGroup> groups;
    for (int k = 0; k < kGroups; ++k) {
        const std::string name = std::to_string(k) + ".doc";
        groups.push_back({P(Write(root / "src" / name, name)), P(Write(root / "src" / (name + ".txt"), "label " + name))});
    }
    // Overwritten slots with the questions of order: 10 and 12 share a name, 40 would become the
    // description of 42, and 20 has the name of the file in place sent at 150. The lengths 777 and
    // 1000 occur nowhere else, so they can tell a staged copy from the others.
    groups[10] = {P(Write(root / "a" / "dup.doc", "first"))};
    groups[12] = {P(Write(root / "b" / "dup.doc", std::string(777, 's'))), P(Write(root / "b" / "dup.doc.txt", "second's"))};
    // A text file sent as a file of its own, then a file whose description it would become.
    groups[40] = {P(Write(root / "a" / "r.doc.txt", "a note"))};
    groups[42] = {P(Write(root / "b" / "r.doc", std::string(1000, 'r')))};
    const fs::path there = Write(root / "dst" / "there.doc", "in place");
    groups[150] = {P(there)};
    groups[20] = {P(Write(root / "c" / "there.doc", "another"))};
    Write(root / "dst" / "30.doc", "the user's old");
    // Other tests use the same trash, so the expected list is what is there now plus the one file
    // that will be replaced, sorted as Listing sorts it.
    std::vector<std::string> trashed = TrashListing();
    trashed.push_back("30.doc");
    std::sort(trashed.begin(), trashed.end());

    // The first "dup.doc" and "r.doc.txt" take their names only once the helper has checked and
    // staged the later file (known by its size), which then found nothing in its way.
    std::atomic<bool> staged777{false}, staged1000{false};
    auto waitFor = [](const std::atomic<bool>& staged) {
        // At most 500 times 10 milliseconds, about five seconds. If the later file is not staged
        // ahead, the send goes on and the check near the end fails, with no hang.
        for (int i = 0; i < 500 && !staged; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    StepWatch watch([&](shell::TransferStep step, const std::string& path) {
        std::error_code ec;
        if (step == shell::TransferStep::Staged) {
            // A staged copy has a temporary name that tells nothing of its source, so its size is
            // looked at. The error code keeps the call from throwing inside the hook should the
            // file be gone.
            const auto size = fs::file_size(path, ec);
            if (size == 777) staged777 = true;
            if (size == 1000) staged1000 = true;
        }
        if (step != shell::TransferStep::Placing) return;
        if (fs::path(path).filename() == "dup.doc" && !staged777) waitFor(staged777);
        if (fs::path(path).filename() == "r.doc.txt" && !staged1000) waitFor(staged1000);
    });
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Copy, groups, Folder(root / "dst"));
    ASSERT_EQ(outcomes.size(), groups.size());
    for (int k = 0; k < kGroups; ++k) {
        SCOPED_TRACE("group " + std::to_string(k));
        const auto& o = outcomes[static_cast<std::size_t>(k)];
        if (k == 12 || k == 20) {
            EXPECT_EQ(o[0].state, State::Failed);
            EXPECT_EQ(o[0].reason, Cp("в эту папку уже отправлен другой файл с таким именем"));
            continue;
        }
        if (k == 42) {
            EXPECT_EQ(o[0].state, State::Failed);
            EXPECT_EQ(o[0].reason, Cp("в папке назначения есть файл «r.doc.txt», он стал бы описанием этого файла"));
            continue;
        }
        for (const auto& file : o) EXPECT_EQ(file.state, State::Arrived) << file.reason;
        // These three have been changed from the pattern of the loop, and their contents are
        // checked one by one below.
        if (k == 10 || k == 150 || k == 40) continue;
        const std::string name = std::to_string(k) + ".doc";
        EXPECT_EQ(Read(root / "dst" / name), name);
        EXPECT_EQ(Read(root / "dst" / (name + ".txt")), "label " + name);
    }
    EXPECT_TRUE(staged777 && staged1000) << "the helper never staged the later files ahead";
    EXPECT_EQ(Read(root / "dst" / "dup.doc"), "first");
    EXPECT_EQ(Read(root / "dst" / "r.doc.txt"), "a note");
    EXPECT_FALSE(fs::exists(root / "dst" / "r.doc"));
    EXPECT_FALSE(fs::exists(root / "dst" / "dup.doc.txt"));
    EXPECT_EQ(Read(there), "in place");
    EXPECT_EQ(TrashListing(), trashed);
    EXPECT_TRUE(Temps(root / "dst").empty());
}

TEST_F(FileTransferTest, StopWhileCopiesAreStagedAheadLeavesNothingOfThem)
{
    // The user stops as the sixth group comes up: the groups a helper staged beyond it leave
    // nothing in the folder, and only the five before it arrive.
    constexpr int kGroups = 100;
    std::vector<shell::TransferGroup> groups;
    for (int k = 0; k < kGroups; ++k) groups.push_back({P(Write(root / "src" / (std::to_string(k) + ".doc"), std::string(64 << 10, 'x')))});
    bool stop = false;
    FileTransfer transfer;
    transfer.stopRequested = [&] { return stop; };
    transfer.onProgress = [&](const std::string& file, std::uint64_t, std::uint64_t) {
        // groups[5] is the sixth, so files 0 to 4 have arrived by then. The stop comes from the
        // report and not from a step, since steps may also come from the helper working ahead.
        if (file == groups[5][0]) stop = true;
    };
    const auto outcomes = transfer.Run(FileTransfer::Mode::Copy, groups, Folder(root / "dst"));
    ASSERT_EQ(outcomes.size(), groups.size());
    for (int k = 0; k < kGroups; ++k)
        EXPECT_EQ(outcomes[static_cast<std::size_t>(k)][0].state, k < 5 ? State::Arrived : State::Cancelled) << k;
    // A full listing, so staged copies of later groups would show under their temporary names.
    EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{"0.doc", "1.doc", "2.doc", "3.doc", "4.doc"}));
}

TEST_F(FileTransferTest, SourceThatIsNoLongerWhatTheFirstLookFoundIsLookedAtAgain)
{
    // Between the first look at all the sources and the send of this one: it becomes a folder,
    // or a named pipe, which is neither moved nor copied; or a file appears at its description's new place once the file has
    // its new name, and the group, looked at again, replaces it as it replaces any file there.
    // Saved anew as well, the file given its new name is still taken back from it first.
    for (const int change : {0, 1, 2, 3, 4}) {
        // The five changes: 0 and 1 turn the file into a folder, in a move and in a copy; 2 only
        // plants a description in the way; 3 does that and also saves the file anew; 4 turns it
        // into a pipe before a copy.
        const bool becomesFolder = change <= 1, savedAnew = change == 3, becomesPipe = change == 4;
        const FileTransfer::Mode mode = change == 1 || becomesPipe ? FileTransfer::Mode::Copy : FileTransfer::Mode::Move;
        SCOPED_TRACE(becomesFolder ? (change == 1 ? "copied, a folder" : "a folder")
                     : savedAnew   ? "saved anew, a description file in the way"
                     : becomesPipe ? "copied, a named pipe"
                                   : "a description file in the way");
        fs::remove_all(root / "src");
        fs::remove_all(root / "dst");
        fs::create_directories(root / "dst");
        const fs::path file = Write(root / "src" / "a.doc", "a");
        const fs::path desc = Write(root / "src" / "a.doc.txt", "d");
        const std::vector<std::string> trashed = TrashListing();
        FileTransfer transfer;
        transfer.onProgress = [&](const std::string& path, std::uint64_t, std::uint64_t) {
            // The report for a path may come more than once, so each change first checks that the
            // file is still in its old state. For a folder that is being not yet a folder, for a
            // pipe a regular file, for a new version the content a.
            if (becomesFolder && path == P(file) && !fs::is_directory(file)) {
                fs::remove(file);
                Write(file / "inner", "in a folder");
            }
            if (becomesPipe && path == P(file) && fs::is_regular_file(file)) {
                fs::remove(file);
                ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            }
            if (savedAnew && path == P(file) && Read(file) == "a") {
                Write(root / "src" / "new.doc", "saved anew");
                fs::rename(root / "src" / "new.doc", file);
            }
        };
        bool planted = false;
        StepWatch watch([&](shell::TransferStep step, const std::string& path) {
            // The group is looked at again after the planted file is met, so a.doc is placed a
            // second time. The flag keeps the file from being planted again, which would put the
            // group in the same trouble once more.
            if (becomesFolder || becomesPipe || planted || step != shell::TransferStep::Placed || fs::path(path).filename() != "a.doc")
                return;
            planted = true;
            Write(root / "dst" / "a.doc.txt", "theirs");
        });
        const auto outcomes = transfer.Run(mode, {{P(file), P(desc)}}, Folder(root / "dst"));
        if (becomesPipe) {
            EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed, State::Failed}}));
            EXPECT_EQ(outcomes[0][0].reason, Cp("это не обычный файл"));
            EXPECT_TRUE(Listing(root / "dst").empty());
        } else if (becomesFolder) {
            EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed, State::Failed}}));
            EXPECT_EQ(outcomes[0][0].reason, Cp("на месте файла папка"));
            EXPECT_EQ(Read(file / "inner"), "in a folder");
            EXPECT_EQ(Read(desc), "d");
            EXPECT_TRUE(Listing(root / "dst").empty());
        } else {
            ASSERT_TRUE(planted);
            EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived, State::Arrived}}));
            EXPECT_EQ(Read(root / "dst" / "a.doc"), savedAnew ? "saved anew" : "a");
            EXPECT_EQ(Read(root / "dst" / "a.doc.txt"), "d");
            EXPECT_TRUE(Listing(root / "src").empty());
            // Just one file more than before: the planted description. The first placing of a.doc,
            // taken back for the second try, must not end up in the trash.
            EXPECT_EQ(TrashListing().size(), trashed.size() + 1);
        }
    }
}

TEST_F(FileTransferTest, NamesMadeInTheDestinationDuringALongSendAreMet)
{
    // A send of many files keeps track of the destination's names rather than look each one
    // up: a description file and a file that appear there while it runs are met all the same.
    {
        // Tries on the real folder whether its names can be followed. If not, the send would look
        // up each name as usual and the test would pass without touching what it is for, so it is
        // skipped.
        const int fd = ::open((root / "dst").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        shell::FolderNames probe;
        const bool follows = probe.Follow(fd, 160);
        ::close(fd);
        if (!follows) GTEST_SKIP() << "the test folder's names cannot be followed here (inotify, or a file system that tells its folders' letter case)";
    }
    for (const FileTransfer::Mode mode : {FileTransfer::Mode::Copy, FileTransfer::Mode::Move}) {
        SCOPED_TRACE(mode == FileTransfer::Mode::Move ? "move" : "copy");
        fs::remove_all(root / "src");
        fs::remove_all(root / "dst");
        fs::remove_all(g_dataHome / "Trash");
        fs::create_directories(root / "dst");
        std::vector<shell::TransferGroup> groups;
        for (int i = 0; i < 80; ++i) groups.push_back({P(Write(root / "src" / ("k" + std::to_string(i) + ".doc"), std::to_string(i)))});
        // Made once the first file is in, long before the files of those names are checked.
        StepWatch watch([&](shell::TransferStep step, const std::string& path) {
            if (step != shell::TransferStep::Placed || fs::path(path).filename() != "k0.doc") return;
            // One planted name would become the description of a file still to come, which must
            // stop that file; the other is the very name of a file still to come, which is
            // replaced through the trash.
            Write(root / "dst" / "k70.doc.txt", "theirs");
            Write(root / "dst" / "k75.doc", "planted");
        });
        const auto outcomes = FileTransfer().Run(mode, groups, Folder(root / "dst"));
        for (int i = 0; i < 80; ++i) {
            if (i == 70) continue;
            EXPECT_EQ(outcomes[i][0].state, State::Arrived) << i << ": " << outcomes[i][0].reason;
            EXPECT_EQ(Read(root / "dst" / ("k" + std::to_string(i) + ".doc")), std::to_string(i));
        }
        EXPECT_EQ(outcomes[70][0].state, State::Failed);
        EXPECT_EQ(outcomes[70][0].reason, Cp("в папке назначения есть файл «k70.doc.txt», он стал бы описанием этого файла"));
        EXPECT_EQ(Read(root / "src" / "k70.doc"), "70");
        EXPECT_EQ(Read(root / "dst" / "k70.doc.txt"), "theirs");
        // What was at the name of a file sent goes to the trash, as any file there does.
        EXPECT_EQ(TrashListing(), std::vector<std::string>{"k75.doc"});
        EXPECT_EQ(Read(g_dataHome / "Trash" / "files" / "k75.doc"), "planted");
    }
}

TEST_F(FileTransferTest, FileSavedAnewBeforeItsMoveArrivesWholeAndKeepsAnotherOfItsNameOut)
{
    // Saved anew (a new file renamed over it) after the first look at all the sources: the new
    // version is what takes the new name, its old name goes with its description's, and a later
    // file of its name does not replace it.
    const fs::path file = Write(root / "src" / "a.doc", "a");
    const fs::path desc = Write(root / "src" / "a.doc.txt", "d");
    const fs::path other = Write(root / "other" / "a.doc", "another");
    FileTransfer transfer;
    transfer.onProgress = [&](const std::string& path, std::uint64_t, std::uint64_t) {
        // Acts while the old version is at its place. After the move the path is gone, and after
        // the exchange the content differs, so the change happens once.
        if (path != P(file) || !fs::exists(file) || Read(file) != "a") return;
        Write(root / "src" / "new.doc", "saved anew");
        fs::rename(root / "src" / "new.doc", file);
    };
    const auto outcomes = transfer.Run(FileTransfer::Mode::Move, {{P(file), P(desc)}, {P(other)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived, State::Arrived}, {State::Failed}}));
    // No notes: what was at the old name when the move took place is what arrived, so nothing is
    // left behind to mention.
    EXPECT_EQ(outcomes[0][0].reason, "");
    EXPECT_EQ(outcomes[0][1].reason, "");
    EXPECT_EQ(outcomes[1][0].reason, Cp("в эту папку уже отправлен другой файл с таким именем"));
    EXPECT_EQ(Read(root / "dst" / "a.doc"), "saved anew");
    EXPECT_EQ(Read(root / "dst" / "a.doc.txt"), "d");
    EXPECT_TRUE(Listing(root / "src").empty());
    EXPECT_EQ(Read(other), "another");
}

TEST_F(FileTransferTest, SourceThatBecomesALinkBeforeItsMoveIsSentAsTheFileItNames)
{
    // A link put in the file's place after the first look: not given the file's new name
    // itself, but sent as any link among the sources is.
    const fs::path file = Write(root / "src" / "a.doc", "a");
    const fs::path elsewhere = Write(root / "elsewhere.doc", "elsewhere");
    FileTransfer transfer;
    bool linked = false;
    transfer.onProgress = [&](const std::string& path, std::uint64_t, std::uint64_t) {
        // The path is exchanged on the first report for it. Giving the new name to what is at the
        // path now would put a link in the destination, which depends on a file elsewhere.
        if (path != P(file) || linked) return;
        linked = true;
        fs::remove(file);
        fs::create_symlink(elsewhere, file);
    };
    const auto outcomes = transfer.Run(FileTransfer::Mode::Move, {{P(file)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
    EXPECT_EQ(outcomes[0][0].reason, "");
    EXPECT_FALSE(fs::is_symlink(root / "dst" / "a.doc"));
    EXPECT_EQ(Read(root / "dst" / "a.doc"), "elsewhere");
    EXPECT_EQ(Read(elsewhere), "elsewhere");
    // Asks about the link itself and not about its target, which does still exist. The move has to
    // take away the link and leave the file it named.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

TEST_F(FileTransferTest, FolderThatTakesTheNameOfAFileToReplaceIsNotTrashed)
{
    Write(root / "dst" / "a.doc", "old");
    const fs::path file = Write(root / "src" / "a.doc", "new");
    const std::vector<std::string> trashed = TrashListing();
    StepWatch watch([&](shell::TransferStep step, const std::string&) {
        // Changes the destination between the staging and the trashing of the old file. The check
        // for a folder makes it happen once, should there be another staging step.
        if (step != shell::TransferStep::Staged || fs::is_directory(root / "dst" / "a.doc")) return;
        fs::remove(root / "dst" / "a.doc");
        Write(root / "dst" / "a.doc" / "inner", "in a folder");
    });
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Copy, {{P(file)}}, Folder(root / "dst"));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Failed}}));
    // The reason carries the path in the program's own form, so it is put together from converted
    // pieces. A folder with all it holds must not go to the trash in place of the one file the
    // user agreed to replace.
    EXPECT_EQ(outcomes[0][0].reason, Cp("на месте «") + P(root / "dst" / "a.doc") + Cp("» теперь папка"));
    EXPECT_EQ(Read(root / "dst" / "a.doc" / "inner"), "in a folder");
    EXPECT_EQ(TrashListing(), trashed);
    EXPECT_EQ(Read(file), "new");
}

TEST_F(FileTransferTest, StopAskedAsTheLastLinkIsMadeKeepsTheGroupWhereItWas)
{
    const fs::path file = Write(root / "src" / "a.doc", "a");
    const fs::path desc = Write(root / "src" / "a.doc.txt", "d");
    bool stop = false;
    StepWatch watch([&](shell::TransferStep step, const std::string& path) {
        // Both names exist in the destination at this moment, and no source has been removed. That
        // is the last point where a stop can still be obeyed by taking the new names back, and the
        // group is then cancelled as a whole.
        if (step == shell::TransferStep::Placed && fs::path(path).filename() == "a.doc.txt") stop = true;
    });
    FileTransfer transfer;
    transfer.stopRequested = [&] { return stop; };
    const auto outcomes = transfer.Run(FileTransfer::Mode::Move, {{P(file), P(desc)}}, Folder(root / "dst"));
    ASSERT_TRUE(stop);
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Cancelled, State::Cancelled}}));
    EXPECT_EQ(Read(file), "a");
    EXPECT_EQ(Read(desc), "d");
    EXPECT_TRUE(Listing(root / "dst").empty());
}

TEST_F(FileTransferTest, CopiesKeepTheirPermissionBits)
{
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                                 fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec}) {
        const fs::path file = Write(root / "src" / "a.sh", "#!/bin/sh\n");
        // Sets the mode after writing, replacing all bits; Write keeps those of an existing file,
        // here the ones of the pass before. The two modes are 0640 and 0755, one narrower and one
        // wider than what a new file usually gets.
        fs::permissions(file, mode);
        fs::remove_all(root / "dst");
        fs::create_directories(root / "dst");
        const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Copy, {{P(file)}}, Folder(root / "dst"));
        EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived}}));
        EXPECT_EQ(fs::status(root / "dst" / "a.sh").permissions() & fs::perms::mask, mode);
    }
}

TEST_F(FileTransferTest, MoveThatHadToRenameLeavesWhateverComesToTheOldNameAlone)
{
    // The user nobody may not give a second name to root's file (the kernel's protected links),
    // so the move renames it; a new file that then appears under the old name is not the sent one.
    std::ifstream protectedLinks("/proc/sys/fs/protected_hardlinks");
    int isProtected = 0;
    if (!(protectedLinks >> isProtected) || isProtected != 1)
        GTEST_SKIP() << "fs.protected_hardlinks is off here: nothing forces a move to rename";
    // The folders are opened to everybody, so the user nobody may rename within them. What stops a
    // hard link is only the file: it belongs to root and others may just read it.
    fs::permissions(root, fs::perms::all);
    fs::permissions(root / "src", fs::perms::all);
    fs::permissions(root / "dst", fs::perms::all);
    const fs::path file = Write(root / "src" / "a.doc", "a");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const int code = test_support::RunInChild([&] {
        if (!test_support::DropToNobody()) return 10;
        StepWatch watch([&](shell::TransferStep step, const std::string& path) {
            // The old name is free once the rename is done, so this makes a new file there. After
            // a move by linking, the source still to be removed would be at that name; here a
            // removal would delete a stranger's file.
            if (step == shell::TransferStep::Placed && fs::path(path).filename() == "a.doc")
                std::ofstream(file) << "a new file of the old name";
        });
        const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file)}}, Folder(root / "dst"));
        if (States(outcomes) != std::vector<std::vector<State>>{{State::Arrived}}) return 11;
        if (!outcomes[0][0].reason.empty()) return 13;
        // The first step is Placing: nothing was staged beforehand, so the file was neither copied
        // nor linked under a temporary name. Code 12 means it went another way than the one this
        // test is about.
        return watch.steps.size() >= 1 && watch.steps[0].first == shell::TransferStep::Placing ? 0 : 12;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(root / "dst" / "a.doc"), "a");
    EXPECT_EQ(Read(file), "a new file of the old name");
}

TEST_F(FileTransferTest, MoveThatHadToRenameKnowsTheFileItRenamed)
{
    // nobody may not give a second name to root's file (the kernel's protected links), so the
    // move renames it; its own description is linked. Once that link is made an editor saves a
    // new version of the file (a new file renamed over it): the rename takes the new version,
    // and the send must know that one as the file it placed.
    std::ifstream protectedLinks("/proc/sys/fs/protected_hardlinks");
    int isProtected = 0;
    if (!(protectedLinks >> isProtected) || isProtected != 1)
        GTEST_SKIP() << "fs.protected_hardlinks is off here: nothing forces a move to rename";
    for (const bool undone : {true, false}) {
        // Undone: the description's name is taken before it is placed, and the undo brings back
        // what the rename took. Placed: another file of its name sent after it is refused.
        SCOPED_TRACE(undone ? "the group undone" : "another of its name after it");
        for (const char* folder : {"src", "src2", "dst"}) {
            fs::remove_all(root / folder);
            fs::create_directories(root / folder);
            // Open folders without the sticky bit, so nobody may put a file of its own over one
            // that belongs to root, as the editor's save below does.
            fs::permissions(root / folder, fs::perms::all);
        }
        fs::permissions(root, fs::perms::all);
        const fs::path file = Write(root / "src" / "a.doc", "a");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
        const fs::path desc = Write(root / "src" / "a.doc.txt", "d");
        const fs::path second = Write(root / "src2" / "a.doc", "second");
        // These two are given to nobody, who may then link them. Only a.doc remains root's and has
        // to be renamed.
        for (const fs::path& p : {desc, second})
            ASSERT_EQ(::chown(p.c_str(), test_support::kNobody, test_support::kNobody), 0);
        const int code = test_support::RunInChild([&] {
            if (!test_support::DropToNobody()) return 10;
            StepWatch watch([&](shell::TransferStep step, const std::string& path) {
                // Looks for a staging step inside dst. a.doc itself cannot be linked, so this is
                // its description; the new version then takes the file's place before the rename
                // does its work.
                if (step == shell::TransferStep::Staged && fs::path(path).parent_path() == root / "dst") {
                    std::ofstream(root / "src" / "a.doc.new") << "new version";
                    fs::rename(root / "src" / "a.doc.new", file);
                } else if (undone && step == shell::TransferStep::Placing && fs::path(path).filename() == "a.doc.txt") {
                    std::ofstream(root / "dst" / "a.doc.txt") << "planted";
                }
            });
            std::vector<shell::TransferGroup> groups{{P(file), P(desc)}};
            if (!undone) groups.push_back({P(second)});
            const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, groups, Folder(root / "dst"));
            if (undone)
                return States(outcomes) == std::vector<std::vector<State>>{{State::Failed, State::Failed}} ? 0 : 11;
            // The second group has another a.doc. It is refused only if the send knows the inode
            // that the rename really took; going by the one seen at the first look, it would take
            // the placed file for a stranger's and replace it.
            if (States(outcomes) != std::vector<std::vector<State>>{{State::Arrived, State::Arrived}, {State::Failed}})
                return 12;
            return outcomes[1][0].reason == Cp("в эту папку уже отправлен другой файл с таким именем") ? 0 : 13;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Read(second), "second");
        if (undone) {
            // The undo renames the new version back to its old name. The old version is gone,
            // replaced by the editor and not by the send.
            EXPECT_EQ(Read(file), "new version");
            EXPECT_EQ(Read(desc), "d");
            EXPECT_EQ(Listing(root / "dst"), std::vector<std::string>{"a.doc.txt"});
            EXPECT_EQ(Read(root / "dst" / "a.doc.txt"), "planted");
        } else {
            EXPECT_EQ(Read(root / "dst" / "a.doc"), "new version");
            EXPECT_EQ(Read(root / "dst" / "a.doc.txt"), "d");
        }
    }
}

TEST_F(FileTransferTest, EverythingIsOnTheDiskBeforeItTakesANameOrASourceGoes)
{
    using S = shell::TransferStep;
    std::string why;
    const fs::path other = OtherFileSystem(why);
    if (other.empty()) GTEST_SKIP() << why;
    const fs::path file = Write(root / "src" / "a.doc", "a");
    const fs::path desc = Write(root / "src" / "a.doc.txt", "d");
    StepWatch watch;
    const auto outcomes = FileTransfer().Run(FileTransfer::Mode::Move, {{P(file), P(desc)}}, Folder(other));
    EXPECT_EQ(States(outcomes), (std::vector<std::vector<State>>{{State::Arrived, State::Arrived}}));
    std::vector<S> order;
    for (const auto& [step, name] : watch.steps) order.push_back(step);
    // The whole sequence for a pair copied to another disk: both copies are staged before either
    // gets a name, each is placed, the folder is flushed once, and only then do the sources go one
    // by one. With a source removed before the flush, a power cut could leave the file in neither
    // place.
    EXPECT_EQ(order, (std::vector<S>{S::Staged, S::Staged, S::Placing, S::Placed, S::Placing, S::Placed,
                                     S::FolderFlushed, S::RemovingSource, S::SourceRemoved, S::RemovingSource,
                                     S::SourceRemoved}));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The trash of this run is its own, never the user's.
    g_dataHome = fs::temp_directory_path() / ("transfer_data_" + std::to_string(::getpid()));
    // Comes before RUN_ALL_TESTS because the variable has to be set before the first trashing. The
    // folder is made with the process id in its name, so runs side by side do not share a trash.
    fs::create_directories(g_dataHome);
    ::setenv("XDG_DATA_HOME", g_dataHome.c_str(), 1);
    const int result = RUN_ALL_TESTS();
    // The result is kept first, so that the trash of the run can be removed before the process
    // ends with it.
    fs::remove_all(g_dataHome);
    return result;
}
