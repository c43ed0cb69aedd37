#include "shell/instance_lock.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace shell {
namespace {

enum class Outcome { Locked, Busy, Unlockable };

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path with every link at its end followed, also a dangling one: where a file would be made.
std::string Followed(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return path;
        target.resize(static_cast<std::size_t>(n));
        if (target.empty() || target[0] != '/') {
            const auto slash = path.rfind('/');
            target = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + '/' + target;
        }
        path = target;
    }
    return path;
}

// Opened without waiting: a FIFO's open would wait for a writer, a device's may do anything.
// Only a regular file is kept; anything else gives -1 with errno ENODEV.
int OpenRegular(const char* path, int flags, mode_t mode = 0)
{
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENODEV;
        return -1;
    }
    return fd;
}

std::string Resolved(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string ProgramOfProcess(long pid)
{
    std::string target(PATH_MAX, '\0');
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(exe.c_str(), target.data(), target.size());
    if (n <= 0) return {};
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// The process holding a flock on the file, from the kernel's table of locks; 0 when none is named.
long LockHolder(const struct stat& file)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long>(file.st_ino));
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, where;
        fields >> number >> kind;
        if (kind != "FLOCK") continue; // a waiter ("->") or another kind of lock
        fields >> advisory >> mode >> pid >> where;
        if (where == wanted) return std::atol(pid.c_str());
    }
    return 0;
}

Outcome TryLock(int fd)
{
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) return Outcome::Locked;
    return errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Unlockable;
}

} // namespace

InstanceLock::InstanceLock(const std::string& nativeProgramPath, const std::vector<std::string>& nativeFiles,
                           ProgramOf programOf)
    : programOf_(programOf ? std::move(programOf) : ProgramOf(ProgramOfProcess))
{
    const std::string program = Resolved(nativeProgramPath);
    if (const int fd = OpenRegular(nativeProgramPath.c_str(), O_RDONLY); fd >= 0) {
        const Outcome outcome = TryLock(fd);
        if (outcome != Outcome::Busy) {
            held_.push_back({fd, false, {}});
        } else if (const std::string holder = Holder(fd); !holder.empty() && holder != program) {
            // A hard link of this program file elsewhere: a program file of its own, with its own
            // catalogue. Its copy keeps the lock; ours are the files below.
            ::close(fd);
        } else {
            ::close(fd);
            busy_ = -1;
            holderProgram_ = holder;
            Release();
            return;
        }
    }
    for (std::size_t i = 0; i < nativeFiles.size(); ++i) {
        const std::string path = Followed(nativeFiles[i]);
        // A few rounds: the file may be replaced (a copy saving at its end) between our open and
        // our lock, and then the lock must be taken on the file now at the path.
        for (int round = 0; round < 10; ++round) {
            bool made = false;
            int fd = OpenRegular(path.c_str(), O_RDONLY);
            if (fd < 0 && errno == ENOENT) {
                fd = OpenRegular(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
                made = fd >= 0;
                if (fd < 0 && errno == EEXIST) continue; // another copy made it a moment ago
            }
            if (fd < 0) break; // nothing we may open or make, or no regular file: no lock, the program goes on
            struct stat mine {}, now {};
            if (::fstat(fd, &mine) != 0) {
                ::close(fd);
                break;
            }
            // The program file, or another of the files, may be this very file: already ours.
            bool ours = false;
            for (const Lock& lock : held_) {
                struct stat st {};
                ours = ours || (::fstat(lock.fd, &st) == 0 && SameFile(st, mine));
            }
            if (ours) {
                ::close(fd);
                break;
            }
            const Outcome outcome = TryLock(fd);
            if (outcome == Outcome::Busy) {
                holderProgram_ = Holder(fd);
                ::close(fd);
                // Held by a copy of this very program file (one that could not hold the program
                // file itself, a hard link's copy holding it): the same program, not a shared file.
                busy_ = !holderProgram_.empty() && holderProgram_ == program ? -1 : static_cast<int>(i);
                if (busy_ >= 0) busyPath_ = Resolved(path);
                Release();
                return;
            }
            if (outcome == Outcome::Locked && (::stat(path.c_str(), &now) != 0 || !SameFile(now, mine))) {
                ::close(fd); // replaced or removed meanwhile: lock what is there now
                continue;
            }
            held_.push_back({fd, made, Resolved(path)});
            break;
        }
    }
}

std::string InstanceLock::Holder(int fd) const
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    const long pid = LockHolder(st);
    // Our own process holds it only in tests, where it stands for another copy it cannot name.
    if (pid <= 0 || pid == static_cast<long>(::getpid())) return {};
    return programOf_(pid);
}

void InstanceLock::Release()
{
    for (const Lock& lock : held_) {
        // A file we made to hold the lock and that nothing was saved to is taken away again,
        // while we still hold it, so no other copy can be relying on it.
        struct stat mine {}, now {};
        if (lock.made && ::fstat(lock.fd, &mine) == 0 && mine.st_size == 0 && ::stat(lock.resolved.c_str(), &now) == 0 &&
            SameFile(mine, now))
            ::unlink(lock.resolved.c_str());
        ::close(lock.fd);
    }
    held_.clear();
}

InstanceLock::~InstanceLock() { Release(); }

} // namespace shell
