/*
 * Checks, on real folders under the temporary directory, that a "no" from MayHold can be relied on
 * while a "yes" may only mean that nothing is known. The fixture makes the folder and lends its
 * descriptor to Follow, whose second argument is how many names the caller expects to ask about. A
 * test then makes names and asks again, with no pause between the two. Where Follow or Read
 * returns false, the tests expect true even for names that were never made.
 */
#include "shell/folder_names.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>
#include <string>

namespace fs = std::filesystem;

class FolderNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Test name and process id together keep tests run in parallel out of each other's
        // folders.
        root = fs::temp_directory_path() /
               (std::string("names_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "folder");
    }
    void TearDown() override
    {
        // The order matters: the disk is detached before the tree is removed, or the removal would
        // descend into the mounted disk and fail at its mount point. MNT_DETACH works even while
        // something there is still in use.
        if (fd >= 0) ::close(fd);
        if (mounted) ::umount2((root / "disk").c_str(), MNT_DETACH);
        fs::remove_all(root);
    }
    static void Touch(const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; }
    int Open(const fs::path& folder)
    {
        // The fixture owns one descriptor at a time, so a number returned earlier is no longer
        // valid after the next call.
        if (fd >= 0) ::close(fd);
        fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return fd;
    }
    fs::path root;
    int fd = -1;
    // Set only after a mount succeeded, so a skipped test does not unmount anything.
    bool mounted = false;
};

TEST_F(FolderNamesTest, KnowsWhatWasThereAndEveryNameMadeSince)
{
    const fs::path folder = root / "folder";
    Touch(folder / "a.doc");
    Touch(folder / "a.doc.txt");
    fs::create_directories(folder / "sub");
    shell::FolderNames names;
    ASSERT_TRUE(names.Follow(Open(folder), 100));
    for (const char* there : {"a.doc", "a.doc.txt", "sub"}) EXPECT_TRUE(names.MayHold(there)) << there;
    EXPECT_FALSE(names.MayHold("b.doc"));
    EXPECT_FALSE(names.MayHold("A.DOC")); // names here are told apart by letter case
    // Each way a name comes about, each asked right after.
    Touch(root / "elsewhere");
    // The hard link and the rename need source and target on one file system, which holds as both
    // lie below root. The symbolic link dangles on purpose: the name counts, not what it leads to.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> ways = {
        {"made", [](const fs::path& p) { Touch(p); }},
        {"linked", [&](const fs::path& p) { fs::create_hard_link(folder / "a.doc", p); }},
        {"renamed in", [&](const fs::path& p) { fs::rename(root / "elsewhere", p); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"symbolic link", [](const fs::path& p) { fs::create_symlink("/nowhere", p); }},
        {"pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
    };
    for (const auto& [way, make] : ways) {
        const std::string name = "new " + way + ".txt";
        // Asking first proves the name was unknown, so the later yes must come from the change
        // itself.
        EXPECT_FALSE(names.MayHold(name)) << way;
        make(folder / name);
        EXPECT_TRUE(names.MayHold(name)) << way;
    }
    EXPECT_FALSE(names.MayHold("never made.txt"));
    names.Stop();
    // The same name got a no one step earlier: stopping discards that knowledge.
    EXPECT_TRUE(names.MayHold("never made.txt"));
}

TEST_F(FolderNamesTest, FollowsOnlyWhereItSparesLooks)
{
    const fs::path folder = root / "folder";
    shell::FolderNames names;
    // A few names to ask about: looked up one by one.
    EXPECT_FALSE(names.Follow(Open(folder), 4));
    EXPECT_TRUE(names.MayHold("anything"));
    // A folder of far more names than will be asked about.
    for (int i = 0; i < 3000; ++i) Touch(folder / ("file number " + std::to_string(i) + ".doc"));
    EXPECT_FALSE(names.Follow(Open(folder), 16));
    EXPECT_TRUE(names.MayHold("anything"));
    // The same 3000 names refused for 16 questions are worth reading for 6000, and an object that
    // refused can follow later.
    EXPECT_TRUE(names.Follow(Open(folder), 6000));
    EXPECT_FALSE(names.MayHold("anything"));
    EXPECT_TRUE(names.MayHold("file number 2999.doc"));
}

TEST_F(FolderNamesTest, TakesInEveryNoticeOfManyLongNamesMadeAtOnce)
{
    // Notices of long names fill a read unevenly: all of them are taken in before the answer.
    const fs::path folder = root / "folder";
    shell::FolderNames names;
    ASSERT_TRUE(names.Follow(Open(folder), 1000));
    const std::string longName(200, 'n');
    // Names run to 201-203 bytes, under the usual limit of 255.
    for (int i = 0; i < 300; ++i) Touch(folder / (longName + std::to_string(i)));
    EXPECT_TRUE(names.MayHold(longName + "299"));
    EXPECT_TRUE(names.MayHold(longName + "0"));
    EXPECT_FALSE(names.MayHold(longName + "300"));
}

TEST_F(FolderNamesTest, TellsNothingOnceItMayHaveMissedAName)
{
    // More names made at once than the kernel keeps notices of.
    int queued = 16384;
    // If this cannot be read, queued keeps 16384.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    const fs::path folder = root / "folder";
    shell::FolderNames names;
    ASSERT_TRUE(names.Follow(Open(folder), 100));
    // The bound is inclusive: with a limit of 16384 this makes 16385 files, and no question in
    // between gives a chance to take notices in.
    for (int i = 0; i <= queued; ++i) Touch(folder / std::to_string(i));
    EXPECT_TRUE(names.MayHold("never made"));

}

TEST_F(FolderNamesTest, DoesNotFollowAFolderBlindToLetterCase)
{
    // An ext4 disk whose folder matches names regardless of letter case: "ABC.TXT" is found as
    // "abc.txt", which the names read would not tell.
    const fs::path image = root / "disk.img", disk = root / "disk";
    fs::create_directories(disk);
    {
        std::ofstream(image, std::ios::binary).close();
        // Resizing needs an existing file, hence the empty one above; the result is 8 MiB.
        fs::resize_file(image, 8 << 20);
    }
    if (std::system(("mkfs.ext4 -q -F -O casefold " + image.string() + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no mkfs.ext4 with casefold here";
    if (std::system(("mount -o loop " + image.string() + " " + disk.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no ext4 disk with casefold can be mounted here (a kernel without Unicode tables, or no "
                        "CAP_SYS_ADMIN)";
    mounted = true;
    fs::create_directories(disk / "blind");
    // ext4 accepts this flag only on an empty folder, so it comes before the first file.
    if (std::system(("chattr +F " + (disk / "blind").string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +F refused here";
    Touch(disk / "blind" / "ABC.TXT");
    // Proves that the folder really ignores case, without which the refusal below would mean
    // nothing.
    ASSERT_TRUE(fs::exists(disk / "blind" / "abc.txt"));
    shell::FolderNames names;
    EXPECT_FALSE(names.Follow(Open(disk / "blind"), 100));
    EXPECT_TRUE(names.MayHold("abc.txt"));
}

TEST_F(FolderNamesTest, ListingHoldsTheNamesOfItsMoment)
{
    const fs::path folder = root / "folder";
    Touch(folder / "Сказка.doc.txt");
    shell::FolderListing listing;
    ASSERT_TRUE(listing.Read(folder.string(), 100));
    EXPECT_TRUE(listing.MayHold("Сказка.doc.txt"));
    EXPECT_FALSE(listing.MayHold("Сказка.doc"));
    // Too few to ask about, or no such folder: every name may be there.
    EXPECT_FALSE(listing.Read(folder.string(), 4));
    // This name got a no from the first Read, so a refused Read also drops the earlier listing.
    EXPECT_TRUE(listing.MayHold("Сказка.doc"));
    EXPECT_FALSE(listing.Read((root / "none").string(), 100));
    EXPECT_TRUE(listing.MayHold("Сказка.doc"));
}
