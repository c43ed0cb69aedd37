#include "shell/transfer_temp.h"

#include "shell/trash.h"
#include "shell/transfer_steps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace shell {
namespace {

constexpr std::string_view kPrefix = ".polochnik-";
constexpr char kMarkValue[] = "1";

std::string RandomName()
{
    thread_local std::mt19937 random{std::random_device{}()};
    char name[40];
    std::snprintf(name, sizeof name, ".polochnik-%08x.part.txt", static_cast<unsigned>(random()));
    return name;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The name still leads to the file open at fd (a send that cleaned up the folder may have
// removed the name between its making and its locking).
bool NameLeadsTo(int folderFd, const std::string& name, const struct stat& open)
{
    struct stat byName {};
    return ::fstatat(folderFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(byName, open);
}

bool NameLeadsTo(int folderFd, const std::string& name, int fd)
{
    struct stat open {};
    return ::fstat(fd, &open) == 0 && NameLeadsTo(folderFd, name, open);
}

bool Marked(int fd)
{
    char value[8] = {};
    const ssize_t n = ::fgetxattr(fd, kTransferMark, value, sizeof value - 1);
    return n == static_cast<ssize_t>(sizeof kMarkValue - 1) && std::strcmp(value, kMarkValue) == 0;
}

// The attributes a copy keeps: the user's own (the desktop's tags, comments, where a download
// came from) and the access control list. The system's security labels belong to the place.
bool Kept(const char* name)
{
    return (std::strncmp(name, "user.", 5) == 0 && std::strcmp(name, kTransferMark) != 0) ||
           std::strcmp(name, "system.posix_acl_access") == 0;
}

// Copies the kept extended attributes of in to out; gives the names out would not take.
std::string CopyAttributes(int in, int out)
{
    std::string lost;
    ssize_t size = ::flistxattr(in, nullptr, 0);
    if (size <= 0) return lost; // none, or a file system without them: nothing to keep
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::flistxattr(in, names.data(), names.size());
    if (size <= 0) return lost;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        if (!Kept(name)) continue;
        ssize_t length = ::fgetxattr(in, name, nullptr, 0);
        if (length < 0) continue; // gone meanwhile
        value.resize(static_cast<std::size_t>(length) + 1);
        length = ::fgetxattr(in, name, value.data(), value.size());
        if (length < 0) continue;
        if (::fsetxattr(out, name, value.data(), static_cast<std::size_t>(length), 0) != 0)
            lost += (lost.empty() ? "" : ", ") + std::string(name);
    }
    return lost;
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

int TransferTemp::Claim(const std::string& nativeFolder, int folderFd,
                        const std::function<int(const std::string& name)>& make, bool mayShare)
{
    Remove();
    ownsFolderFd_ = folderFd < 0;
    folderFd_ = ownsFolderFd_ ? ::open(nativeFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : folderFd;
    if (folderFd_ < 0) {
        const int e = errno;
        ownsFolderFd_ = false;
        return e;
    }
    for (int attempt = 0; attempt < 32; ++attempt) {
        name_ = RandomName();
        const int fd = make(name_);
        if (fd == -EEXIST) continue;
        if (fd < 0) {
            Close();
            return -fd;
        }
        // Locked before it is marked: a send cleaning up the folder takes only a marked file it
        // can lock, so once this one carries the mark it is held, and the name stays this file's.
        // Never waiting: a lock on a link to the user's file may be a database's, held for hours.
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (locked || mayShare) {
            // A new file carries no mark but this one. A link shares its file's attributes, and
            // the file may carry the mark already (another send's second name of it): a send
            // cleaning up may then have taken this name before the lock, as it may while no lock
            // is held. Only then is the name looked up again (another name if it was taken).
            bool markedBefore = false;
            if (::fsetxattr(fd, kTransferMark, kMarkValue, sizeof kMarkValue - 1, XATTR_CREATE) != 0 && errno == EEXIST) {
                markedBefore = true;
                ::fsetxattr(fd, kTransferMark, kMarkValue, sizeof kMarkValue - 1, 0);
            }
            const bool checkName = !locked || markedBefore;
            if (::fstat(fd, &made_) == 0 && (!checkName || NameLeadsTo(folderFd_, name_, made_))) {
                fd_ = fd;
                path_ = nativeFolder + name_;
                return 0;
            }
            ::fremovexattr(fd, kTransferMark);
        }
        ::close(fd);
    }
    Close();
    return EEXIST;
}

int TransferTemp::Create(const std::string& nativeFolder, int folderFd)
{
    return Claim(
        nativeFolder, folderFd,
        [this](const std::string& name) {
            const int fd =
                ::openat(folderFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            return fd < 0 ? -errno : fd;
        },
        false);
}

int TransferTemp::Link(const std::string& nativeFolder, const std::string& nativeSource, int folderFd)
{
    const int e = Claim(
        nativeFolder, folderFd,
        [this, &nativeSource](const std::string& name) {
            if (::linkat(AT_FDCWD, nativeSource.c_str(), folderFd_, name.c_str(), 0) != 0) return -errno;
            // Only an open file can be locked; a file this user may not read is moved otherwise.
            const int fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                const int e = errno;
                ::unlinkat(folderFd_, name.c_str(), 0);
                return -e;
            }
            return fd;
        },
        true);
    if (e == 0) TransferStepReached(TransferStep::Staged, path_);
    return e;
}

int TransferTemp::CopyFrom(const std::string& nativeSource, const std::function<bool(std::uint64_t)>& progress,
                           struct stat& copied, std::string& lost, bool* kernelCopyWorth, bool sizeIsFinal)
{
    Fd in(::open(nativeSource.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.fd < 0) return errno;
    struct stat& st = copied;
    if (::fstat(in.fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    ::fcntl(in.fd, F_SETFL, O_RDONLY);

    // In pieces, so the bar moves and a stop takes effect within a file; the kernel's own copy
    // first (it may share blocks or copy on the server), plain reads and writes where it cannot.
    constexpr std::size_t kPiece = 1 << 20;
    std::unique_ptr<char[]> buffer;
    bool kernelCopy = !kernelCopyWorth || *kernelCopyWorth;
    std::uint64_t done = 0;
    for (;;) {
        if (progress && !progress(done)) return ECANCELED;
        ssize_t n;
        if (kernelCopy) {
            n = ::copy_file_range(in.fd, nullptr, fd_, nullptr, kPiece, 0);
            if (n < 0 && done == 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
                kernelCopy = false;
                if (kernelCopyWorth && errno == EXDEV) *kernelCopyWorth = false;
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
        // All it had when it was opened: no call more to hear of its end. One that grew since
        // is told by the look after.
        if (sizeIsFinal && done >= static_cast<std::uint64_t>(st.st_size)) break;
    }
    if (progress && !progress(done)) return ECANCELED;
    // Written to while it was read (an editor saving, a log growing): the copy may be of no
    // version of it at all.
    struct stat after {};
    if (::fstat(in.fd, &after) != 0) return errno;
    if (after.st_size != st.st_size || !SameTime(after.st_mtim, st.st_mtim) || !SameTime(after.st_ctim, st.st_ctim) ||
        done != static_cast<std::uint64_t>(st.st_size))
        return kSourceChanged;
    // What a copy keeps of its original; a file system without them (FAT) keeps what it can.
    // The access control list after the bits, which would otherwise narrow it.
    ::fchmod(fd_, st.st_mode & 0777);
    lost = CopyAttributes(in.fd, fd_);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd_, times);
    // On the disk before it takes the name of a file that goes to the trash for it.
    if (::fsync(fd_) != 0) return errno;
    TransferStepReached(TransferStep::Staged, path_);
    return 0;
}

void TransferTemp::Close()
{
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0 && ownsFolderFd_) ::close(folderFd_);
    fd_ = folderFd_ = -1;
    ownsFolderFd_ = false;
    path_.clear();
    name_.clear();
}

void TransferTemp::Release()
{
    // A linked file is the user's own: it keeps nothing of the program's.
    if (fd_ >= 0) ::fremovexattr(fd_, kTransferMark);
    Close();
}

void TransferTemp::Remove()
{
    if (fd_ >= 0) {
        ::fremovexattr(fd_, kTransferMark);
        // By the folder it was made in, which may have been renamed since; and only while the
        // name is still this file's.
        if (NameLeadsTo(folderFd_, name_, fd_)) ::unlinkat(folderFd_, name_.c_str(), 0);
    }
    Close();
}

std::vector<std::pair<std::string, std::string>> RemoveStaleTransferTemps(const std::string& nativeFolder)
{
    std::vector<std::pair<std::string, std::string>> left;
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
        if (!Marked(fd.fd)) continue; // the user's own file of such a name
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) continue; // a send is writing it
        if (!NameLeadsTo(folderFd, name, fd.fd)) continue;
        // To the trash, not to oblivion: a second name of a file being moved may be its last.
        std::string why = MoveToTrash(nativeFolder + name, false);
        if (why.empty()) ::fremovexattr(fd.fd, kTransferMark);
        else left.emplace_back(nativeFolder + name, std::move(why));
    }
    ::closedir(dir);
    return left;
}

} // namespace shell
