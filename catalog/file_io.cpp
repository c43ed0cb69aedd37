#include "catalog/file_io.h"

#include "catalog/large_pages.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <random>
#include <vector>

#include <stdio.h> // renameat2

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catalog {
namespace {

// Closes on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Reset(int fd)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // The close's own result: on some file systems a failed write shows only here.
    int Close()
    {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

std::function<void(FileIoStep, const std::string&)>& Hook()
{
    static std::function<void(FileIoStep, const std::string&)> hook;
    return hook;
}

void Notify(FileIoStep step, const std::string& path)
{
    if (const auto& hook = Hook()) hook(step, path);
}

// The file the caller saw is the one there now (it may have been renamed meanwhile: the
// identity is what counts).
bool SameFile(const struct stat& st, const FileStatus& seen)
{
    return seen.kind == FileKind::Regular && static_cast<std::uint64_t>(st.st_dev) == seen.device &&
           static_cast<std::uint64_t>(st.st_ino) == seen.inode;
}

FileKind KindOf(mode_t mode)
{
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    return FileKind::Other;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The kernel's protected_symlinks rule, widened: a folder its group may write is as shared as a
// world-writable one, sticky or not.
bool MayFollow(const struct stat& link, const struct stat& folder)
{
    const uid_t me = ::geteuid();
    return link.st_uid == me || link.st_uid == 0 || link.st_uid == folder.st_uid ||
           (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The path with every link at its end followed, also a dangling one (then the file is created
// where the link points), as long as each link may be followed. Gives 0, ELOOP for a loop, or
// EACCES for a ForeignLink (named in foreign). A link met on the way to the last name is the
// kernel's to judge: the path walk applies its own rule there.
int FollowLinks(std::string& path, std::optional<ForeignLink>* foreign)
{
    for (int hops = 0; hops < 40; ++hops) {
        // The folder and the link are held open, so that the link read is the link judged.
        Fd folder(::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) return 0; // the caller's own open gives the error
        Fd at(::openat(folder.get(), NameOf(path).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat link {}, folderStatus {};
        if (at.get() < 0 || ::fstat(at.get(), &link) != 0 || !S_ISLNK(link.st_mode)) return 0;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(at.get(), "", target.data(), target.size());
        if (n < 0) return errno;
        target.resize(static_cast<std::size_t>(n));
        if (::fstat(folder.get(), &folderStatus) != 0) return errno;
        if (!MayFollow(link, folderStatus)) {
            if (foreign) *foreign = ForeignLink{path, target};
            return EACCES;
        }
        path = (!target.empty() && target[0] == '/') ? target : FolderOf(path) + '/' + target;
    }
    return ELOOP;
}

} // namespace

int ReadFileStart(const std::string& nativePath, std::size_t n, std::string& bytes)
{
    Fd fd(::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    bytes.assign(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd.get(), bytes.data() + got, n - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    return 0;
}

std::optional<std::string> SymlinkAt(const std::string& nativePath)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(nativePath.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

std::optional<ForeignLink> ForeignLinkAt(const std::string& nativePath)
{
    std::string path = nativePath;
    std::optional<ForeignLink> foreign;
    FollowLinks(path, &foreign);
    return foreign;
}

namespace {

int ReadAll(int fd, std::string& bytes, off_t sizeHint)
{
    bytes.resize(static_cast<std::size_t>(sizeHint > 0 ? sizeHint : 0) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() * 2 + 4096); // the file grew
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return 0;
}

bool WriteAll(int fd, std::string_view bytes, off_t offset, int& error)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A name no one else uses: the file's own name with a random part, hidden and ending in ".txt",
// so that one left behind by a crash is never taken into the catalogue.
std::string TemporaryName(const std::string& folder, const std::string& name)
{
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string part;
    for (int i = 0; i < 10; ++i) part += kDigits[random() % (sizeof kDigits - 1)];
    const std::string stem = name.size() <= 200 ? name : std::string();
    return folder + "/." + stem + ".~" + part + ".txt";
}

WriteOutcome Failed(WriteOutcome::Step step, int error, bool inPlace = false)
{
    return {step, error ? error : EIO, inPlace, std::nullopt};
}

// The folder's new entry reaches the disk too, not only the file's bytes.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The old content kept aside: one line naming the program, the file (device and inode) and the
// content's size and checksum, then the content. A copy is the program's own, for this file,
// only when that line says so; a copy cut short by a kill fails the size or the checksum.
constexpr char kOldContentMark[] = "Polochnik old content";

std::uint64_t Checksum(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string OldContentFileStart(const struct stat& file)
{
    return std::string(kOldContentMark) + ' ' + std::to_string(static_cast<std::uint64_t>(file.st_dev)) + ' ' +
           std::to_string(static_cast<std::uint64_t>(file.st_ino)) + ' ';
}

std::string OldContentHeader(const struct stat& file, std::string_view old)
{
    char tail[64];
    std::snprintf(tail, sizeof tail, "%zu %016llx\n", old.size(), static_cast<unsigned long long>(Checksum(old)));
    return OldContentFileStart(file) + tail;
}

bool InMyGroups(gid_t gid)
{
    if (gid == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

// Only a file someone rewrites in place can have an old content kept aside that this reader
// would put back: a file of several hard links, or one whose owner or group the writer (this
// user, or the file's owner) could not keep. The user's own files are read with no extra look.
bool MayHaveOldContent(const struct stat& file)
{
    return file.st_nlink > 1 || file.st_uid != ::geteuid() || !InMyGroups(file.st_gid);
}

// Removes the copy at copyPath when it is still the one judged (device and inode).
void RemoveOldContent(const std::string& copyPath, const struct stat& copy)
{
    struct stat now {};
    if (::lstat(copyPath.c_str(), &now) != 0 || now.st_dev != copy.st_dev || now.st_ino != copy.st_ino) return;
    if (::unlink(copyPath.c_str()) == 0) SyncFolder(FolderOf(copyPath));
}

// The copy's owner could have written its content into the file itself: the reader, the file's
// owner, or a member of the file's group where that group may write it (the copy was given the
// file's group, which the kernel allows members only; a folder that hands its group to every new
// file proves nothing).
bool MayHaveWritten(const struct stat& copy, const struct stat& file, const std::string& path)
{
    if (copy.st_uid == ::geteuid() || copy.st_uid == file.st_uid) return true;
    if ((file.st_mode & S_IWGRP) == 0 || copy.st_gid != file.st_gid) return false;
    struct stat folder {};
    return ::stat(FolderOf(path).c_str(), &folder) == 0 && !((folder.st_mode & S_ISGID) && folder.st_gid == copy.st_gid);
}

// The file's bytes replaced by old in place, flushed. Gives 0 or the error.
int RewriteInPlace(int fd, std::string_view bytes)
{
    int error = 0;
    if (!WriteAll(fd, bytes, 0, error)) return error;
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) return errno;
    return 0;
}

// An in-place rewrite of the file at path (status file) that a kill or a power cut cut short
// left its old content aside: it goes back into the file, and the copy is removed. A copy is
// taken only from this user or the file's owner (who may write that content anyway), only as a
// plain file, and only when its first line names this very file. Gives true with the old
// content in old when a whole copy was found, put back or not (then it stays for the next read).
// A copy cut short (the rewrite had not begun) is removed, and the file is left as it is.
bool PutBackOldContent(const std::string& path, const struct stat& file, std::string& old)
{
    const std::string copyPath = OldContentPath(path);
    Fd copy(::open(copyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (copy.get() < 0) return false;
    struct stat st {};
    if (::fstat(copy.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    if (!MayHaveWritten(st, file, path)) return false;
    std::string bytes;
    if (ReadAll(copy.get(), bytes, st.st_size) != 0) return false;
    const std::string start = OldContentFileStart(file);
    const std::size_t lineEnd = bytes.find('\n');
    const bool mine = bytes.compare(0, start.size(), start) == 0 ||
                      (lineEnd == std::string::npos && start.compare(0, bytes.size(), bytes) == 0);
    if (!mine) return false; // not the program's, or another file's: left alone
    const std::string_view body = lineEnd == std::string::npos ? std::string_view()
                                                                : std::string_view(bytes).substr(lineEnd + 1);
    if (lineEnd == std::string::npos || bytes.compare(0, lineEnd + 1, OldContentHeader(file, body)) != 0) {
        RemoveOldContent(copyPath, st);
        return false;
    }
    old.assign(body);
    Fd out(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat now {};
    if (out.get() < 0 || ::fstat(out.get(), &now) != 0 || now.st_dev != file.st_dev || now.st_ino != file.st_ino)
        return true;
    if (RewriteInPlace(out.get(), old) != 0 || out.Close() != 0) return true;
    RemoveOldContent(copyPath, st);
    return true;
}

WriteOutcome WriteInPlace(const std::string& path, std::string_view bytes,
                          const std::optional<FileStatus>& onlyReplacing)
{
    using Step = WriteOutcome::Step;
    Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return Failed(Step::Create, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Failed(Step::Create, ENODEV);
    if (onlyReplacing && !SameFile(st, *onlyReplacing)) return Failed(Step::Create, EEXIST);

    // The old content goes aside first, so that a kill at any moment of the rewrite leaves it
    // recoverable (ReadWholeFile puts it back).
    const std::string copyPath = OldContentPath(path);
    auto createCopy = [&] {
        return ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    };
    int copyFd = createCopy();
    if (copyFd < 0 && errno == EEXIST) {
        // An earlier rewrite of this file that never finished: its old content goes back first.
        std::string earlier;
        PutBackOldContent(path, st, earlier);
        copyFd = createCopy();
    }
    if (copyFd < 0) return Failed(Step::Create, errno);
    Fd copy(copyFd);
    Notify(FileIoStep::KeepOld, copyPath);
    struct stat copyStatus {};
    std::string old;
    // (The file as it is now: an earlier copy may have just been put back.)
    int error = ::fstat(copy.get(), &copyStatus) != 0 || ::fstat(fd.get(), &st) != 0 ? errno
                                                                                       : ReadAll(fd.get(), old, st.st_size);
    // The file's group, so that its other writers may read the copy and put the old content back
    // too, where the group may read the file; others never see it.
    if (error == 0 && (copyStatus.st_gid == st.st_gid || ::fchown(copy.get(), static_cast<uid_t>(-1), st.st_gid) == 0) &&
        (st.st_mode & S_IRGRP) != 0 && ::fchmod(copy.get(), 0640) != 0) {
        /* then only this user and the file's owner may */
    }
    if (error == 0) {
        const std::string header = OldContentHeader(st, old);
        if (WriteAll(copy.get(), header, 0, error) && WriteAll(copy.get(), old, static_cast<off_t>(header.size()), error) &&
            (::fsync(copy.get()) != 0 || copy.Close() != 0))
            error = errno ? errno : EIO;
    }
    if (error != 0) {
        ::unlink(copyPath.c_str());
        return Failed(Step::Write, error, true);
    }
    SyncFolder(FolderOf(path));

    // Where the rewrite fails part-way, the old content is written back at once; should that fail
    // too, the copy stays for the next read.
    auto fail = [&](int err) {
        if (RewriteInPlace(fd.get(), old) == 0) RemoveOldContent(copyPath, copyStatus);
        return Failed(Step::Write, err, true);
    };
    Notify(FileIoStep::InPlace, path);
    const auto newSize = static_cast<off_t>(bytes.size());
    // Room first: a full disk or a size limit stops us here, before a byte has changed.
    if (newSize > st.st_size) {
        const int err = ::posix_fallocate(fd.get(), st.st_size, newSize - st.st_size);
        if (err != 0) {
            if (::ftruncate(fd.get(), st.st_size) != 0) { /* the old bytes are untouched either way */ }
            RemoveOldContent(copyPath, copyStatus);
            return Failed(Step::Write, err, true);
        }
    }
    if (!WriteAll(fd.get(), bytes, 0, error)) return fail(error);
    Notify(FileIoStep::Truncate, path);
    if (::ftruncate(fd.get(), newSize) != 0 || ::fsync(fd.get()) != 0) return fail(errno);
    if (fd.Close() != 0) return Failed(Step::Write, errno, true); // the copy stays: the disk's word is unsure
    Notify(FileIoStep::DropOld, copyPath);
    RemoveOldContent(copyPath, copyStatus);
    return {WriteOutcome::Step::Done, 0, true, std::nullopt};
}

} // namespace

FileStatus StatusOf(const std::string& nativePath)
{
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0) return {};
    return {KindOf(st.st_mode), S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0,
            static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileStatus StatusInFolderOf(const std::string& nativePath)
{
    struct stat entry {};
    if (::lstat(nativePath.c_str(), &entry) != 0) return {};
    if (!S_ISLNK(entry.st_mode))
        return {KindOf(entry.st_mode), S_ISREG(entry.st_mode) ? static_cast<std::uint64_t>(entry.st_size) : 0,
                static_cast<std::uint64_t>(entry.st_dev), static_cast<std::uint64_t>(entry.st_ino)};
    FileStatus named = StatusOf(nativePath);
    if (named.kind != FileKind::None) named.device = static_cast<std::uint64_t>(entry.st_dev);
    return named;
}

void SetFileIoHook(std::function<void(FileIoStep, const std::string&)> hook) { Hook() = std::move(hook); }

bool Occupied(const std::string& nativePath)
{
    struct stat st {};
    const bool occupied = ::lstat(nativePath.c_str(), &st) == 0;
    Notify(FileIoStep::Looked, nativePath);
    return occupied;
}

bool IsLocalFileSystem(unsigned long type)
{
    switch (type) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
    case 0x2FC12FC1: // zfs
    case 0x794C7630: // overlayfs: the file systems beneath keep them
        return true;
    default: return false;
    }
}

int RenameNoReplace(const std::string& fromNative, const std::string& toNative)
{
    Notify(FileIoStep::Rename, toNative);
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

std::string OldContentPath(const std::string& nativePath)
{
    // Hidden and ending in ".txt", as the writer's temporary files, so that no walk takes it into
    // the catalogue; a name too long to take the additions is stood for by its checksum.
    const std::string name = NameOf(nativePath);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Checksum(name)));
    const std::string stem = name.size() <= 200 ? name : std::string(hash);
    return FolderOf(nativePath) + "/." + stem + ".polochnik-old.txt";
}

namespace {

std::atomic<std::int64_t> stampSettledNs{kStampSettledNs};

std::int64_t ChangeTimeNs(const struct stat& st)
{
    return std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// Whether the file system keeps change times of its own, to the nanosecond, that no program can
// set: not a FAT disk (its change time is the modification time, which anyone may set, kept to
// two seconds), nor a network or FUSE file system (times cached, or the server's clock). Asked
// once a disk on each thread.
bool KeepsOwnChangeTimes(int fd, dev_t device)
{
    thread_local std::vector<std::pair<dev_t, bool>> known;
    for (const auto& [dev, keeps] : known)
        if (dev == device) return keeps;
    struct statfs fs {};
    const bool keeps = ::fstatfs(fd, &fs) == 0 && IsLocalFileSystem(static_cast<unsigned long>(fs.f_type));
    if (known.size() < 64) known.emplace_back(device, keeps);
    return keeps;
}

// The stamp of a file just read through fd: its change time where it can stand for its bytes,
// else kNoStamp. None for a file an in-place rewrite may have left an old copy of (several links,
// another owner), whose next read may put that copy back; none for one changed too lately.
std::int64_t StampOf(int fd, const struct stat& st)
{
    if (MayHaveOldContent(st) || !KeepsOwnChangeTimes(fd, st.st_dev)) return kNoStamp;
    const std::int64_t changed = ChangeTimeNs(st);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    return changed > kNoFile && changed < nowNs - stampSettledNs.load(std::memory_order_relaxed) ? changed : kNoStamp;
}

// Opens a regular file for reading, never waiting on a FIFO; a link at the end of the path is
// followed by hand, where it may be followed (path is then where it led).
int OpenToRead(std::string& path, std::optional<ForeignLink>* foreign, Fd& fd, struct stat& st)
{
    fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 && errno == ELOOP) {
        if (const int err = FollowLinks(path, foreign)) return err;
        fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    }
    if (fd.get() < 0) return errno;
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENODEV;
    return 0;
}

} // namespace

int ReadWholeFile(const std::string& nativePath, std::string& bytes, std::optional<ForeignLink>* foreign,
                  std::int64_t* stamp)
{
    // Read at start-up for every catalogued file's description: one open for a missing file,
    // and open, fstat, read for a present one. Non-blocking, so a FIFO is never waited on. A link
    // at the end of the path is followed by hand, where it may be followed.
    std::string path = nativePath;
    Fd fd;
    struct stat st {};
    if (stamp) *stamp = kNoStamp;
    if (const int err = OpenToRead(path, foreign, fd, st)) {
        if (stamp && err == ENOENT && path == nativePath) *stamp = kNoFile;
        return err;
    }
    if (MayHaveOldContent(st) && PutBackOldContent(path, st, bytes)) return 0;
    if (const int err = ReadAll(fd.get(), bytes, st.st_size)) return err;
    if (stamp && path == nativePath) *stamp = StampOf(fd.get(), st);
    return 0;
}

void SetStampSettledForTest(std::int64_t ns) { stampSettledNs = ns; }

bool StampStands(const std::string& nativePath, std::int64_t stamp)
{
    if (stamp == kNoStamp) return false;
    struct stat st {};
    if (::lstat(nativePath.c_str(), &st) != 0) return errno == ENOENT && stamp == kNoFile;
    return S_ISREG(st.st_mode) && !MayHaveOldContent(st) && ChangeTimeNs(st) == stamp;
}

void FileBytes::Clear()
{
    if (data_) LargePageAllocator<char>().deallocate(data_, room_);
    data_ = nullptr;
    size_ = room_ = 0;
}

int ReadWholeFile(const std::string& nativePath, FileBytes& bytes)
{
    bytes.Clear();
    std::string path = nativePath;
    Fd fd;
    struct stat st {};
    if (const int err = OpenToRead(path, nullptr, fd, st)) return err;
    // In large pages where the system gives them: a fresh small page costs a fault each, and a
    // hundred megabytes of them cost more than reading the bytes.
    LargePageAllocator<char> memory;
    std::size_t room = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1, got = 0;
    char* data = nullptr;
    try {
        data = memory.allocate(room);
        for (;;) {
            if (got == room) { // the file grew
                const std::size_t more = room * 2 + 4096;
                char* larger = memory.allocate(more);
                std::memcpy(larger, data, got);
                memory.deallocate(data, room);
                data = larger;
                room = more;
            }
            const ssize_t n = ::pread(fd.get(), data + got, room - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                memory.deallocate(data, room);
                return err;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        if (data) memory.deallocate(data, room);
        return ENOMEM;
    }
    bytes.data_ = data;
    bytes.size_ = got;
    bytes.room_ = room;
    return 0;
}

WriteOutcome WriteWholeFile(const std::string& nativePath, std::string_view bytes,
                            const std::optional<FileStatus>& onlyReplacing)
{
    using Step = WriteOutcome::Step;
    std::string path = nativePath;
    std::optional<ForeignLink> foreign;
    if (const int err = FollowLinks(path, &foreign)) {
        WriteOutcome refused = Failed(Step::Create, err);
        refused.foreignLink = std::move(foreign);
        return refused;
    }
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return Failed(Step::Create, EISDIR);
    if (exists && !S_ISREG(old.st_mode)) return Failed(Step::Create, ENODEV);
    // A file that appeared since the caller looked is someone else's: never replaced.
    if (exists && onlyReplacing && !SameFile(old, *onlyReplacing)) return Failed(Step::Create, EEXIST);
    // A read-only file stays as it is, although its folder would let us replace it.
    if (exists && ::access(path.c_str(), W_OK) != 0) return Failed(Step::Create, errno);
    // A new file would split the hard links: every name of the file keeps seeing the same file.
    if (exists && old.st_nlink > 1) return WriteInPlace(path, bytes, onlyReplacing);

    const std::string folder = FolderOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    const mode_t mode = exists ? (old.st_mode & 07777) : 0666;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryName(folder, name);
        Notify(FileIoStep::Temporary, temporary);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    // A folder that takes no new file would take no copy of the old content either: an in-place
    // rewrite there could be torn by a kill, so the file is left as it is.
    if (fd < 0) return Failed(Step::Create, errno);
    Fd file(fd);
    auto fail = [&](Step step, int err) {
        ::unlink(temporary.c_str());
        return Failed(step, err);
    };
    if (exists) {
        // The old file's owner and group (a file shared through its group stays readable to
        // them); where this writer may not give them, the file keeps its own by being
        // rewritten in place.
        struct stat made {};
        if (::fstat(file.get(), &made) != 0) return fail(Step::Create, errno);
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(file.get(), old.st_uid, old.st_gid) != 0) {
            file.Close();
            ::unlink(temporary.c_str());
            return WriteInPlace(path, bytes, onlyReplacing);
        }
    }
    int error = 0;
    if (!WriteAll(file.get(), bytes, 0, error)) return fail(Step::Write, error);
    // The creation mask, or a change of owner, may have taken bits the old file had.
    if (exists && ::fchmod(file.get(), mode) != 0) { /* kept as created */ }
    if (::fsync(file.get()) != 0 || file.Close() != 0) return fail(Step::Write, errno);
    // Where the caller saw no file, none may be replaced now either, not even one that appeared
    // a moment ago; where it saw one, that one only.
    int err = 0;
    if (onlyReplacing && (!exists || onlyReplacing->kind != FileKind::Regular)) {
        err = RenameNoReplace(temporary, path);
    } else {
        Notify(FileIoStep::Rename, path);
        struct stat now {};
        if (onlyReplacing && ::stat(path.c_str(), &now) == 0 && !SameFile(now, *onlyReplacing)) err = EEXIST;
        else if (::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
    }
    if (err != 0) return fail(Step::Create, err);
    SyncFolder(folder);
    return {};
}

} // namespace catalog

namespace catalog {

int AppendToFile(const std::string& nativePath, std::string_view bytes, std::uint64_t device, std::uint64_t inode)
{
    Fd fd(::open(nativePath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != device ||
        static_cast<std::uint64_t>(st.st_ino) != inode)
        return ESTALE;
    int error = 0;
    // O_APPEND puts every write at the end whatever offset is given.
    if (!WriteAll(fd.get(), bytes, st.st_size, error)) return error;
    if (::fdatasync(fd.get()) != 0) return errno;
    return fd.Close() == 0 ? 0 : errno;
}

} // namespace catalog
