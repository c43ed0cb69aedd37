#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace shell {

// The names of a folder read at once: a snapshot, for a pass that asks about many names in it.
class FolderListing {
public:
    // Reads the folder open as folderFd (O_PATH will do), to be asked about some `asks` names:
    // only where reading it costs less than that many looks, and where a look would find no name
    // that the listing does not hold (see FolderNames). False where it did not read it.
    bool Read(int folderFd, std::size_t asks);
    // The same of the folder at a native path.
    bool Read(const std::string& nativeFolder, std::size_t asks);
    // False only when the folder held no entry of that name (native, without the folder) when
    // it was read; true for every name when it was not read.
    bool MayHold(std::string_view name) const { return !read_ || names_.count(Key(name)) > 0; }

private:
    friend class FolderNames;
    static std::uint64_t Key(std::string_view name);
    // The folder open for reading, or -1 where reading it is not worth it or would not do.
    static int OpenToRead(int folderFd, std::size_t asks);
    // Takes in the names of the folder open as fd, and closes it.
    bool ReadAndClose(int fd);
    bool read_ = false;
    std::unordered_set<std::uint64_t> names_;
};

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
    // catchUp false: as of the last call, for a name asked about together with that one.
    bool MayHold(std::string_view name, bool catchUp = true);
    // Follows no folder any longer.
    void Stop();

private:
    void Catch(); // takes in the notices the kernel has queued; holding lock_
    void Close();

    std::mutex lock_;
    int notices_ = -1; // inotify; -1: not following
    FolderListing names_;
};

} // namespace shell
