#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/native_path.h"
#include "shell/pass_over.h"

namespace shell {

// The byte count of the regular file at the path (a link counts as the file it names); nothing
// for a missing path, a folder, a FIFO, a socket or a device.
std::optional<std::uint64_t> RegularFileSize(const std::string& nativePath);

bool IsFolder(const std::string& nativePath);

// True when anything at all is at the path, a link that leads nowhere included.
bool Occupied(const std::string& nativePath);
// True only when the path's folder is there and says the name is not (ENOENT): a folder that
// cannot be searched, an I/O error or a disk taken away is no proof that a file is gone.
bool Missing(const std::string& nativePath);
// True when the folder can be read and holds no entry at all (a mount point whose disk is away).
bool EmptyFolder(const std::string& nativeFolder);

// Renames what is at one native path to another in the same file system, never replacing what
// is at the new path (a plain rename on Linux silently would): 0 when done, otherwise the error
// number (EEXIST when anything is there already), and then nothing has changed.
int RenameNoReplace(const std::string& fromNative, const std::string& toNative);
// The same by a hard link and the removal of the old name, for file systems whose rename knows
// no "never replace"; fails on those that have no hard links either.
int RenameByLink(const std::string& fromNative, const std::string& toNative);

// Walks a folder (a path ending in '/') with all its sub-folders, depth first.
// Each folder's entries are taken in ListingLess order; folders whose names begin with '.' are
// not entered, links to folders are followed, but a folder already being walked is not entered
// again. Entries whose paths cannot become entries are passed over. onFile gets the path of
// every entry that is not a folder; onFolder is called as each folder is opened. Either returns
// false to stop the walk. Folders that cannot be read add nothing.
class FolderWalk {
public:
    std::function<bool(const PathForms& path)> onFile;
    std::function<bool()> onFolder;
    // An entry passed over because its name cannot become an entry (a folder whose name begins
    // with '.' excepted, as it is never walked): its native path and why.
    std::function<void(const std::string& nativePath, PassOver why)> onPassedOver;

    // False when stopped by a callback.
    bool Run(const PathForms& folder);

private:
    struct Key {
        std::uint64_t device, inode;
    };
    bool Walk(const std::string& folder, const std::string& native);
    std::vector<Key> stack_;
};

} // namespace shell
