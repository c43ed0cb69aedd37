#include "catalog/file_io.h"

#include <cerrno>
#include <climits>
#include <random>

#include <stdio.h> // renameat2

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catalog {
namespace {

// Closes on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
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

// The path with every link at its end followed, also a dangling one (then the file is created
// where the link points). Gives 0, or ELOOP for a loop.
int FollowLinks(std::string& path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        target.resize(static_cast<std::size_t>(n));
        path = (!target.empty() && target[0] == '/') ? target : FolderOf(path) + '/' + target;
    }
    return ELOOP;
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
    return {step, error ? error : EIO, inPlace};
}

// The folder's new entry reaches the disk too, not only the file's bytes.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

WriteOutcome WriteInPlace(const std::string& path, std::string_view bytes, int createError,
                          const std::optional<FileStatus>& onlyReplacing)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return Failed(WriteOutcome::Step::Create, createError ? createError : errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Failed(WriteOutcome::Step::Create, createError);
    if (onlyReplacing && !SameFile(st, *onlyReplacing)) return Failed(WriteOutcome::Step::Create, EEXIST);
    const auto newSize = static_cast<off_t>(bytes.size());
    // Room first: a full disk or a size limit stops us here, before a byte has changed.
    if (newSize > st.st_size) {
        const int err = ::posix_fallocate(fd.get(), st.st_size, newSize - st.st_size);
        if (err != 0) {
            if (::ftruncate(fd.get(), st.st_size) != 0) { /* the old bytes are untouched either way */ }
            return Failed(WriteOutcome::Step::Write, err, true);
        }
    }
    int error = 0;
    if (!WriteAll(fd.get(), bytes, 0, error)) return Failed(WriteOutcome::Step::Write, error, true);
    if (::ftruncate(fd.get(), newSize) != 0 || ::fsync(fd.get()) != 0 || fd.Close() != 0)
        return Failed(WriteOutcome::Step::Write, errno, true);
    return {WriteOutcome::Step::Done, 0, true};
}

} // namespace

FileStatus StatusOf(const std::string& nativePath)
{
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0) return {};
    return {KindOf(st.st_mode), S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0,
            static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void SetFileIoHook(std::function<void(FileIoStep, const std::string&)> hook) { Hook() = std::move(hook); }

bool Occupied(const std::string& nativePath)
{
    struct stat st {};
    const bool occupied = ::lstat(nativePath.c_str(), &st) == 0;
    Notify(FileIoStep::Looked, nativePath);
    return occupied;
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

int ReadWholeFile(const std::string& nativePath, std::string& bytes)
{
    // Read at start-up for every catalogued file's description: one open for a missing file,
    // and open, fstat, read for a present one. Non-blocking, so a FIFO is never waited on.
    Fd fd(::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENODEV;
    bytes.resize(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() * 2 + 4096); // the file grew
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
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

WriteOutcome WriteWholeFile(const std::string& nativePath, std::string_view bytes,
                            const std::optional<FileStatus>& onlyReplacing)
{
    using Step = WriteOutcome::Step;
    std::string path = nativePath;
    if (const int err = FollowLinks(path)) return Failed(Step::Create, err);
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return Failed(Step::Create, EISDIR);
    if (exists && !S_ISREG(old.st_mode)) return Failed(Step::Create, ENODEV);
    // A file that appeared since the caller looked is someone else's: never replaced.
    if (exists && onlyReplacing && !SameFile(old, *onlyReplacing)) return Failed(Step::Create, EEXIST);
    // A read-only file stays as it is, although its folder would let us replace it.
    if (exists && ::access(path.c_str(), W_OK) != 0) return Failed(Step::Create, errno);
    // A new file would split the hard links: every name of the file keeps seeing the same file.
    if (exists && old.st_nlink > 1) return WriteInPlace(path, bytes, 0, onlyReplacing);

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
    if (fd < 0) {
        const int err = errno;
        if (exists && (err == EACCES || err == EPERM)) return WriteInPlace(path, bytes, err, onlyReplacing);
        return Failed(Step::Create, err);
    }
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
            const int err = errno;
            file.Close();
            ::unlink(temporary.c_str());
            return WriteInPlace(path, bytes, err, onlyReplacing);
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
