#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace shell {

// Which names a folder may hold, learnt by reading the folder once and then from the kernel's
// notices of every name made in it afterwards. A send of many files asks it before looking up
// each name it is about to give: in a large folder a name that is not there is the dearest
// look of all, and most are not there. Where it cannot tell (a file system that may match names
// regardless of letter case, or whose other users' changes the kernel may not hear of, too many
// notices at once), every name may be there.
class FolderNames {
public:
    FolderNames() = default;
    FolderNames(const FolderNames&) = delete;
    FolderNames& operator=(const FolderNames&) = delete;
    ~FolderNames();

    // Begins to follow the folder open as folderFd (O_PATH will do), about to be asked about
    // some `asks` names: only where reading it costs less than that many looks. True when it
    // follows it.
    bool Follow(int folderFd, std::size_t asks);
    // False only when no entry of that name (native, without the folder) is there now.
    bool MayHold(std::string_view name);
    // Follows no folder any longer.
    void Stop();

private:
    static std::uint64_t Key(std::string_view name);
    void Catch(); // takes in the notices the kernel has queued; holding lock_
    void Close();

    std::mutex lock_;
    int notices_ = -1; // inotify; -1: not following
    std::unordered_set<std::uint64_t> names_;
};

} // namespace shell
