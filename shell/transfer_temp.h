#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The names a file takes in its destination folder while it is on its way there.
namespace shell {

// True for the name of such a file: ".polochnik-" and eight hex digits, then ".part.txt"
// (or ".part", as earlier versions named them).
bool IsTransferTempName(std::string_view name);

// A file under a name of its own in the destination folder: hidden and ending in ".txt", so that
// adding files never catalogues one, and locked (flock) for as long as this object holds it, so
// that a later send can tell one that a killed program left (nobody holds it) and remove it.
// Whatever it still holds when it goes is removed.
class TransferTemp {
public:
    TransferTemp() = default;
    ~TransferTemp();
    TransferTemp(const TransferTemp&) = delete;
    TransferTemp& operator=(const TransferTemp&) = delete;

    // An empty file in nativeFolder (ending in '/'), open for writing: 0 or the error number.
    int Create(const std::string& nativeFolder);
    // A second name (a hard link) of the file at nativeSource in nativeFolder: 0 or the error
    // number (EXDEV across file systems or mounts, EPERM where the file system has no links).
    int Link(const std::string& nativeFolder, const std::string& nativeSource);
    // Copies the content of the file nativeSource names (a link is followed) into the file
    // made by Create, with its permission bits and times, and flushes it to the disk.
    // progress gets the bytes copied so far and returns false to stop (then ECANCELED).
    int CopyFrom(const std::string& nativeSource, const std::function<bool(std::uint64_t)>& progress);

    const std::string& path() const { return path_; }
    // The name is no longer this file's (it took its real name): unlocked, nothing removed.
    void Release();
    // Removes what it holds now and unlocks.
    void Remove();

private:
    // Makes an entry under a fresh temporary name with make (an open fd, or minus errno; -EEXIST
    // tries another name), then locks it.
    int Claim(const std::string& nativeFolder, const std::function<int(const std::string& name)>& make);
    int Lock(int fd);
    std::string path_;
    std::string name_;
    int fd_ = -1;
    int folderFd_ = -1;
};

// Removes the files of that name in nativeFolder that no running send holds (left by a program
// that was killed or lost its power). Gives those that could not be removed, with the error number.
std::vector<std::pair<std::string, int>> RemoveStaleTransferTemps(const std::string& nativeFolder);

} // namespace shell
