#include "shell/file_system.h"

#include "catalog/text_order.h"
#include "shell/native_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <vector>

namespace shell {

std::optional<std::uint64_t> RegularFileSize(const std::string& nativePath)
{
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool IsFolder(const std::string& nativePath)
{
    struct stat st {};
    return ::stat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Occupied(const std::string& nativePath)
{
    struct stat st {};
    return ::lstat(nativePath.c_str(), &st) == 0;
}

int RenameNoReplace(const std::string& fromNative, const std::string& toNative)
{
    if (::renameat2(AT_FDCWD, fromNative.c_str(), AT_FDCWD, toNative.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    const int linkErr = RenameByLink(fromNative, toNative);
    // Without hard links either, the first answer is the one to report.
    return linkErr == EPERM || linkErr == ENOTSUP ? err : linkErr;
}

int RenameByLink(const std::string& fromNative, const std::string& toNative)
{
    // A link fails on an existing name as the flagged rename does.
    if (::link(fromNative.c_str(), toNative.c_str()) != 0) return errno;
    if (::unlink(fromNative.c_str()) != 0) {
        const int err = errno;
        ::unlink(toNative.c_str());
        return err;
    }
    return 0;
}

void ReleaseFreedMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

bool FolderWalk::Run(const std::string& cp1251Folder)
{
    stack_.clear();
    return Walk(cp1251Folder);
}

bool FolderWalk::Walk(const std::string& folder)
{
    if (onFolder && !onFolder()) return false;
    const std::string native = ToNative(folder);
    struct stat self {};
    if (::stat(native.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return true;
    const Key key{static_cast<std::uint64_t>(self.st_dev), static_cast<std::uint64_t>(self.st_ino)};
    for (const Key& k : stack_)
        if (k.device == key.device && k.inode == key.inode) return true;

    struct Entry {
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    {
        DIR* dir = ::opendir(native.c_str());
        if (!dir) return true;
        while (const dirent* d = ::readdir(dir)) {
            const std::string_view raw(d->d_name);
            if (raw == "." || raw == "..") continue;
            auto name = FromNative(raw);
            if (!name) continue;
            bool isFolder = d->d_type == DT_DIR;
            if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) isFolder = IsFolder(native + std::string(raw));
            entries.push_back({std::move(*name), isFolder});
        }
        ::closedir(dir);
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return catalog::ListingLess(a.name, b.name); });

    stack_.push_back(key);
    bool go = true;
    for (const Entry& e : entries) {
        if (!e.folder) go = !onFile || onFile(folder + e.name);
        else if (e.name[0] != '.') go = Walk(folder + e.name + '/');
        if (!go) break;
    }
    stack_.pop_back();
    return go;
}

} // namespace shell
