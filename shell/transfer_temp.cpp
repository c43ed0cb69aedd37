#include "shell/transfer_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace shell {
namespace {

constexpr std::string_view kPrefix = ".polochnik-";

std::string RandomName()
{
    thread_local std::mt19937 random{std::random_device{}()};
    char name[40];
    std::snprintf(name, sizeof name, ".polochnik-%08x.part.txt", static_cast<unsigned>(random()));
    return name;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name still leads to the file open at fd (a send that cleaned up the folder may have
// removed the name between its making and its locking).
bool NameLeadsTo(int folderFd, const std::string& name, int fd)
{
    struct stat byName {}, open {};
    return ::fstatat(folderFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           SameFile(byName, open);
}

int LockWait(int fd)
{
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

struct Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

} // namespace

bool IsTransferTempName(std::string_view name)
{
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    name.remove_prefix(kPrefix.size());
    if (name.size() < 8) return false;
    for (char c : name.substr(0, 8))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    name.remove_prefix(8);
    return name == ".part.txt" || name == ".part";
}

TransferTemp::~TransferTemp() { Remove(); }

int TransferTemp::Lock(int fd)
{
    if (const int e = LockWait(fd)) return e;
    return NameLeadsTo(folderFd_, name_, fd) ? 0 : -1;
}

int TransferTemp::Claim(const std::string& nativeFolder, const std::function<int(const std::string& name)>& make)
{
    Remove();
    folderFd_ = ::open(nativeFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) return errno;
    for (int attempt = 0; attempt < 32; ++attempt) {
        name_ = RandomName();
        const int fd = make(name_);
        if (fd == -EEXIST) continue;
        if (fd < 0) {
            Release();
            return -fd;
        }
        const int locked = Lock(fd);
        if (locked == 0) {
            fd_ = fd;
            path_ = nativeFolder + name_;
            return 0;
        }
        ::close(fd);
        if (locked > 0) {
            ::unlinkat(folderFd_, name_.c_str(), 0);
            Release();
            return locked;
        }
    }
    Release();
    return EEXIST;
}

int TransferTemp::Create(const std::string& nativeFolder)
{
    return Claim(nativeFolder, [this](const std::string& name) {
        const int fd = ::openat(folderFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd < 0 ? -errno : fd;
    });
}

int TransferTemp::Link(const std::string& nativeFolder, const std::string& nativeSource)
{
    return Claim(nativeFolder, [this, &nativeSource](const std::string& name) {
        if (::linkat(AT_FDCWD, nativeSource.c_str(), folderFd_, name.c_str(), 0) != 0) return -errno;
        // Only an open file can be locked; a file this user may not read is moved otherwise.
        const int fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            ::unlinkat(folderFd_, name.c_str(), 0);
            return -e;
        }
        return fd;
    });
}

int TransferTemp::CopyFrom(const std::string& nativeSource, const std::function<bool(std::uint64_t)>& progress)
{
    Fd in(::open(nativeSource.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.fd < 0) return errno;
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    ::fcntl(in.fd, F_SETFL, O_RDONLY);

    // In pieces, so the bar moves and a stop takes effect within a file; the kernel's own copy
    // first (it may share blocks or copy on the server), plain reads and writes where it cannot.
    constexpr std::size_t kPiece = 1 << 20;
    std::unique_ptr<char[]> buffer;
    bool kernelCopy = true;
    std::uint64_t done = 0;
    for (;;) {
        if (progress && !progress(done)) return ECANCELED;
        ssize_t n;
        if (kernelCopy) {
            n = ::copy_file_range(in.fd, nullptr, fd_, nullptr, kPiece, 0);
            if (n < 0 && done == 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (!buffer) buffer.reset(new char[kPiece]);
            n = ::read(in.fd, buffer.get(), kPiece);
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w = ::write(fd_, buffer.get() + written, static_cast<std::size_t>(n - written));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return w < 0 ? errno : EIO;
                written += w;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    if (progress && !progress(done)) return ECANCELED;
    // What a copy keeps of its original; a file system without them (FAT) keeps what it can.
    ::fchmod(fd_, st.st_mode & 0777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd_, times);
    // On the disk before it takes the name of a file that goes to the trash for it.
    if (::fsync(fd_) != 0) return errno;
    return 0;
}

void TransferTemp::Release()
{
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
    fd_ = folderFd_ = -1;
    path_.clear();
    name_.clear();
}

void TransferTemp::Remove()
{
    // By the folder it was made in, which may have been renamed since.
    if (fd_ >= 0) ::unlinkat(folderFd_, name_.c_str(), 0);
    Release();
}

std::vector<std::pair<std::string, int>> RemoveStaleTransferTemps(const std::string& nativeFolder)
{
    std::vector<std::pair<std::string, int>> left;
    DIR* dir = ::opendir(nativeFolder.c_str());
    if (!dir) return left;
    const int folderFd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (!IsTransferTempName(name)) continue;
        // One this user may not open cannot be told from one being written now: it stays.
        Fd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) continue; // a send is writing it
        if (!NameLeadsTo(folderFd, name, fd.fd)) continue;
        if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) left.emplace_back(nativeFolder + name, errno);
    }
    ::closedir(dir);
    return left;
}

} // namespace shell
