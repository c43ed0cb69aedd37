#include "shell/folder_names.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace shell {

std::uint64_t FolderListing::Key(std::string_view name) { return std::hash<std::string_view>{}(name); }

int FolderListing::OpenToRead(int folderFd, std::size_t asks)
{
    // A few looks cost less than reading the folder, and so does a folder with far more names
    // than will be asked about; one of more than half a million names is never read, as a stop
    // asked meanwhile would wait.
    if (folderFd < 0 || asks < 16) return -1;
    struct stat st {};
    if (::fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > std::min<std::uint64_t>(256 * static_cast<std::uint64_t>(asks), 16u << 20))
        return -1;
    // Local file systems only, where every change is the kernel's to tell; of those, only the
    // ones that can say whether a folder matches names regardless of letter case (not XFS, whose
    // whole disk may, nor an overlay, whose layers change beneath it unheard).
    struct statfs fsInfo {};
    if (::fstatfs(folderFd, &fsInfo) != 0) return -1;
    const auto type = static_cast<unsigned long>(fsInfo.f_type);
    if (type != EXT4_SUPER_MAGIC && type != BTRFS_SUPER_MAGIC && type != TMPFS_MAGIC) return -1;
    const int folder = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    // A folder that cannot say is taken for one that matches names regardless of case; an
    // encrypted one may have been read under other names than those asked about.
    int flags = 0;
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 || (flags & (FS_CASEFOLD_FL | FS_ENCRYPT_FL))) {
        ::close(folder);
        return -1;
    }
    return folder;
}

bool FolderListing::ReadAndClose(int fd)
{
    names_.clear();
    read_ = false;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) names_.insert(Key(entry->d_name));
    read_ = errno == 0;
    ::closedir(listing);
    if (!read_) names_.clear();
    return read_;
}

bool FolderListing::Read(int folderFd, std::size_t asks)
{
    names_.clear();
    read_ = false;
    const int fd = OpenToRead(folderFd, asks);
    return fd >= 0 && ReadAndClose(fd);
}

bool FolderListing::Read(const std::string& nativeFolder, std::size_t asks)
{
    names_.clear();
    read_ = false;
    if (asks < 16) return false; // not worth even the open
    const int folderFd = ::open(nativeFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return false;
    const bool read = Read(folderFd, asks);
    ::close(folderFd);
    return read;
}

FolderNames::~FolderNames() { Close(); }

void FolderNames::Close()
{
    if (notices_ >= 0) ::close(notices_);
    notices_ = -1;
    names_ = FolderListing();
}

void FolderNames::Stop()
{
    const std::lock_guard<std::mutex> hold(lock_);
    Close();
}

bool FolderNames::Follow(int folderFd, std::size_t asks)
{
    const std::lock_guard<std::mutex> hold(lock_);
    Close();
    const int folder = FolderListing::OpenToRead(folderFd, asks);
    if (folder < 0) return false;
    // The notices first, then the reading: a name made meanwhile is in one or the other.
    notices_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    if (notices_ < 0 || ::inotify_add_watch(notices_, self.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        ::close(folder);
        Close();
        return false;
    }
    if (!names_.ReadAndClose(folder)) Close();
    return notices_ >= 0;
}

void FolderNames::Catch()
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(notices_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno != EAGAIN) Close();
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* notice = reinterpret_cast<const inotify_event*>(buffer + at);
            // Notices lost, or the folder gone: nothing more can be told.
            if (notice->mask & (IN_Q_OVERFLOW | IN_IGNORED)) {
                Close();
                return;
            }
            if (notice->len) names_.names_.insert(FolderListing::Key(notice->name));
            at += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
        }
        // Room was left for the largest notice: none was waiting any more.
        if (static_cast<std::size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
    }
}

bool FolderNames::MayHold(std::string_view name, bool catchUp)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (notices_ < 0) return true;
    if (catchUp) Catch();
    return notices_ < 0 || names_.MayHold(name);
}

} // namespace shell
