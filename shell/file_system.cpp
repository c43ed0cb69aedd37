#include "shell/file_system.h"

#include "catalog/text_order.h"
#include "shell/native_path.h"

#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>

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
