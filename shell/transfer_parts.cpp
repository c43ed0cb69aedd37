/*
 * Answers what a send asks about the disk and the paths on it. Entries and folders are looked up
 * afresh by path, and device and inode, not the name, decide whether a folder is still the same
 * one.
 */
#include "shell/transfer_parts.h"

#include "shell/native_path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace shell {

namespace transfer_parts {

std::string Cp1251(const QString& text) { return ToCp1251(text).value_or(std::string()); }

int LookAtEntry(const std::string& nativePath, struct stat& st, std::uint64_t& mount)
{
    struct statx x {};
    // On failure st and mount keep what the caller had in them.
    if (::statx(AT_FDCWD, nativePath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &x) != 0)
        return errno;
    st = {};
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = x.stx_ino;
    st.st_mode = x.stx_mode;
    st.st_nlink = x.stx_nlink;
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st.st_size = static_cast<off_t>(x.stx_size);
    st.st_blksize = static_cast<blksize_t>(x.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    st.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
    st.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
    st.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
    // The kernel sets this bit in the mask only when it filled the mount id in.
    mount = (x.stx_mask & STATX_MNT_ID) ? x.stx_mnt_id : 0;
    return 0;
}

std::string GoneReason() { return Cp1251(QStringLiteral("папка назначения пропала (её переименовали или удалили)")); }

bool FolderChanged(const std::string& nativePath, std::uint64_t device, std::uint64_t inode)
{
    struct stat st {};
    // Follows a link, so a link to the same folder counts as unchanged; a failed stat, whatever
    // its cause, counts as changed.
    return ::stat(nativePath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device || st.st_ino != inode;
}

std::string FolderPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "/a/b.txt" gives "/a", without the closing slash; "/b.txt" gives "/" rather than an empty
    // string.
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

} // namespace transfer_parts

} // namespace shell
