/*
 * Answers questions about single native paths and walks folder trees for callers that supply
 * callbacks. Run empties the stack and hands over to Walk, which lists one folder, closes it,
 * sorts what it found, then reports files and calls itself for sub-folders. The stack holds the
 * device and inode of the folders being walked, from the first down to the present one, and so
 * ends loops made by links. A false from onFile or onFolder passes up through each level and
 * becomes Run's result.
 */
#include "shell/file_system.h"

#include "catalog/file_io.h"
#include "catalog/text_order.h"
#include "shell/native_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <vector>

namespace shell {

std::optional<std::uint64_t> RegularFileSize(const std::string& nativePath)
{
    const catalog::FileStatus status = catalog::StatusOf(nativePath);
    if (status.kind != catalog::FileKind::Regular) return std::nullopt;
    return status.size;
}

bool IsFolder(const std::string& nativePath)
{
    return catalog::StatusOf(nativePath).kind == catalog::FileKind::Folder;
}

bool Occupied(const std::string& nativePath)
{
    return catalog::Occupied(nativePath);
}

bool Missing(const std::string& nativePath)
{
    struct stat st {};
    // lstat looks at the link itself, so a link that leads nowhere is not missing. Any error but
    // ENOENT, such as EACCES, also gives false.
    return ::lstat(nativePath.c_str(), &st) != 0 && errno == ENOENT;
}

bool EmptyFolder(const std::string& nativeFolder)
{
    DIR* dir = ::opendir(nativeFolder.c_str());
    if (!dir) return false;
    bool empty = true;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

int RenameNoReplace(const std::string& fromNative, const std::string& toNative)
{
    return catalog::RenameNoReplace(fromNative, toNative);
}

int RenameByLink(const std::string& fromNative, const std::string& toNative)
{
    return catalog::RenameByLink(fromNative, toNative);
}

bool FolderWalk::Run(const PathForms& folder)
{
    stack_.clear();
    return Walk(folder.text, folder.native);
}

// Each entry's two forms are its folder's with its name in each form appended: a name is
// converted once, as it comes out of the listing.
bool FolderWalk::Walk(const std::string& folder, const std::string& native)
{
    // Asked before the folder is looked at, so it is also called for one that turns out unreadable
    // or already being walked.
    if (onFolder && !onFolder()) return false;
    const catalog::FileStatus self = catalog::StatusOf(native);
    if (self.kind != catalog::FileKind::Folder) return true;
    const Key key{self.device, self.inode};
    // Only folders above this one count: with /a/loop linking to /a, the second visit finds /a's
    // key and turns back, while a folder linked from two separate branches is walked in both.
    for (const Key& k : stack_)
        if (k.device == key.device && k.inode == key.inode) return true;

    struct Entry {
        std::string name;
        std::string raw;
        bool folder;
    };
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, PassOver>> passedOver;
    {
        // The listing is read whole and closed before going deeper, so a deep tree does not hold
        // one open descriptor per level.
        DIR* dir = ::opendir(native.c_str());
        if (!dir) return true;
        while (const dirent* d = ::readdir(dir)) {
            const std::string_view raw(d->d_name);
            if (raw == "." || raw == "..") continue;
            bool isFolder = d->d_type == DT_DIR;
            // A link, or a type the file system does not tell, needs a look at the target; other
            // entries are spared it.
            if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) isFolder = IsFolder(native + std::string(raw));
            auto name = FromNative(raw);
            if (!name) {
                if (onPassedOver && !(isFolder && raw[0] == '.'))
                    if (const auto why = WhyNotEntry(raw)) passedOver.emplace_back(native + std::string(raw), *why);
                continue;
            }
            entries.push_back({std::move(*name), std::string(raw), isFolder});
        }
        ::closedir(dir);
    }
    // Told in an order that does not hang on the file system's listing.
    std::sort(passedOver.begin(), passedOver.end());
    for (const auto& [path, why] : passedOver) onPassedOver(path, why);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return catalog::ListingLess(a.name, b.name); });

    stack_.push_back(key);
    bool go = true;
    for (const Entry& e : entries) {
        // The leading dot is tested for folders only, so hidden files do reach onFile. The slash
        // added to a sub-folder's two forms lets names be appended directly.
        if (!e.folder) go = !onFile || onFile(PathForms{folder + e.name, native + e.raw});
        else if (e.name[0] != '.') go = Walk(folder + e.name + '/', native + e.raw + '/');
        if (!go) break;
    }
    stack_.pop_back();
    return go;
}

} // namespace shell
