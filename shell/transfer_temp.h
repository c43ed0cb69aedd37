#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

// The names a file takes in its destination folder while it is on its way there.
namespace shell {

// True for the name of such a file: ".polochnik-" and eight hex digits, then ".part.txt"
// (or ".part", as earlier versions named them).
bool IsTransferTempName(std::string_view name);

// The extended attribute that marks a file on its way as this program's own: a file of such a
// name without it is the user's, and a later send never touches it.
inline constexpr char kTransferMark[] = "user.polochnik.part";

// A file under a name of its own in the destination folder: hidden and ending in ".txt", so that
// adding files never catalogues one, marked as the program's (kTransferMark, where the file
// system keeps extended attributes) and locked (flock) for as long as this object holds it, so
// that a later send can tell one that a killed program left (marked, and nobody holds it) and put
// it in the trash. Whatever it still holds when it goes is removed.
class TransferTemp {
public:
    // CopyFrom's answer when the source changed while it was being copied.
    static constexpr int kSourceChanged = 1 << 20;

    TransferTemp() = default;
    ~TransferTemp();
    TransferTemp(const TransferTemp&) = delete;
    TransferTemp& operator=(const TransferTemp&) = delete;

    // An empty file in nativeFolder (ending in '/'), open for writing: 0 or the error number.
    // folderFd, when given, is that folder open (O_PATH will do); it is borrowed, not closed, and
    // spares a send of many files an open of the folder for each.
    int Create(const std::string& nativeFolder, int folderFd = -1);
    // A second name (a hard link) of the file at nativeSource in nativeFolder: 0 or the error
    // number (EXDEV across file systems or mounts, EPERM where the file system has no links).
    // Never waits for a lock another program holds on the file. folderFd as for Create.
    int Link(const std::string& nativeFolder, const std::string& nativeSource, int folderFd = -1);
    // Copies the content of the file nativeSource names (a link is followed) into the file
    // made by Create, with its permission bits, times, extended attributes and access control
    // list, and flushes it to the disk. progress gets the bytes copied so far and returns false
    // to stop (then ECANCELED). copied gets the source as it was copied; a source that changed
    // meanwhile gives kSourceChanged. lost gets the extended attributes the destination would
    // not take (their names, ", " between them), empty when all were kept. kernelCopy, when
    // given, says whether the kernel's own copy is worth a try and is set false when the kernel
    // refused it for these two files (another file system): a send of many files between the
    // same two disks asks once. sizeIsFinal: the source's file system (a local one) gives no
    // byte past the size it tells, so the copy need not read on to hear of the file's end.
    int CopyFrom(const std::string& nativeSource, const std::function<bool(std::uint64_t)>& progress,
                 struct stat& copied, std::string& lost, bool* kernelCopy = nullptr, bool sizeIsFinal = false);

    const std::string& path() const { return path_; }
    // The file it holds (its device and inode), as it was when the name was made.
    const struct stat& made() const { return made_; }
    // The name is no longer this file's (it took its real name): unmarked, unlocked, nothing removed.
    void Release();
    // Removes what it holds now (only while the name still leads to it) and unlocks.
    void Remove();

private:
    // Makes an entry under a fresh temporary name with make (an open fd, or minus errno; -EEXIST
    // tries another name), then locks and marks it. With mayShare, a lock another program holds
    // on the file (a link to the user's own file) is no reason to fail or wait.
    int Claim(const std::string& nativeFolder, int folderFd,
              const std::function<int(const std::string& name)>& make, bool mayShare);
    void Close();
    std::string path_;
    std::string name_;
    int fd_ = -1;
    int folderFd_ = -1;
    bool ownsFolderFd_ = false;
    struct stat made_ {};
};

// Puts in the trash the files of that name in nativeFolder that carry the mark and that no
// running send holds (left by a program that was killed or lost its power); a file of such a name
// without the mark is the user's and stays. Gives those that could not go, with the Russian
// reason (Windows-1251).
std::vector<std::pair<std::string, std::string>> RemoveStaleTransferTemps(const std::string& nativeFolder);

} // namespace shell
