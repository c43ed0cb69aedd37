// GIO first: its headers use "signals" as a name, which Qt's headers make a keyword.
#include <gio/gio.h>

#include "shell/trash.h"

#include "shell/file_system.h"
#include "shell/io_reason.h"
#include "shell/native_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace shell {
namespace {

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/', path.size() > 1 ? path.size() - 2 : 0);
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The top of the mount the path lies on: the trash of a file off the home's disk is there.
std::string TopOfMount(const std::string& folder)
{
    struct stat self {};
    if (::stat(folder.c_str(), &self) != 0) return {};
    std::string top = folder;
    while (top != "/") {
        const std::string up = FolderOf(top);
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != self.st_dev) break;
        top = up;
    }
    return top;
}

// The trash folders a file of that folder may have gone to, by the freedesktop.org rules GIO
// follows: the home's trash, then the per-user trashes at the top of the file's mount.
std::vector<std::string> TrashFolders(const std::string& folder)
{
    std::vector<std::string> out{std::string(g_get_user_data_dir()) + "/Trash"};
    const std::string top = TopOfMount(folder);
    if (!top.empty()) {
        const std::string base = top == "/" ? std::string() : top;
        out.push_back(base + "/.Trash/" + std::to_string(::getuid()));
        out.push_back(base + "/.Trash-" + std::to_string(::getuid()));
    }
    return out;
}

} // namespace

std::string MoveToTrash(const std::string& nativePath, bool replaced)
{
    GFile* file = g_file_new_for_path(nativePath.c_str());
    GError* error = nullptr;
#if defined(__SANITIZE_ADDRESS__)
    // GIO's trash leaks a few strings of its own when it fails; they are not ours to find.
    __lsan::ScopedDisabler gioLeaks;
#endif
    const bool done = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (done) return {};
    std::string reason = ToCp1251(replaced ? QStringLiteral("файл с тем же именем в папке назначения нельзя убрать в корзину")
                                           : QStringLiteral("его нельзя убрать в корзину"))
                             .value_or(std::string());
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) reason += " (" + IoReason(error) + ")";
    g_error_free(error);
    return reason;
}

bool RestoreFromTrash(const std::string& nativePath, std::uint64_t device, std::uint64_t inode)
{
    for (const std::string& trash : TrashFolders(FolderOf(nativePath))) {
        const std::string files = trash + "/files/";
        DIR* dir = ::opendir(files.c_str());
        if (!dir) continue;
        std::string found;
        while (const dirent* d = ::readdir(dir)) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device &&
                st.st_ino == inode) {
                found = d->d_name;
                break;
            }
        }
        ::closedir(dir);
        if (found.empty()) continue;
        if (RenameNoReplace(files + found, nativePath) != 0) return false;
        ::unlink((trash + "/info/" + found + ".trashinfo").c_str());
        return true;
    }
    return false;
}

} // namespace shell
