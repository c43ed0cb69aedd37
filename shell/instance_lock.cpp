#include "shell/instance_lock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

Outcome TryLock(int fd)
{
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) return Outcome::Locked;
    return errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Unlockable;
}

} // namespace

InstanceLock::InstanceLock(const std::string& nativeProgramPath, const std::vector<std::string>& nativeFiles)
{
    if (const int fd = ::open(nativeProgramPath.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        const Outcome outcome = TryLock(fd);
        held_.push_back({fd, false, {}});
        if (outcome == Outcome::Busy) {
            busy_ = -1;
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
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                made = fd >= 0;
                if (fd < 0 && errno == EEXIST) continue; // another copy made it a moment ago
            }
            if (fd < 0) break; // nothing we may open or make: no lock, the program goes on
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
                ::close(fd);
                char resolved[PATH_MAX];
                busy_ = static_cast<int>(i);
                busyPath_ = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
                Release();
                return;
            }
            if (outcome == Outcome::Locked && (::stat(path.c_str(), &now) != 0 || !SameFile(now, mine))) {
                ::close(fd); // replaced or removed meanwhile: lock what is there now
                continue;
            }
            char resolved[PATH_MAX];
            held_.push_back({fd, made, ::realpath(path.c_str(), resolved) ? std::string(resolved) : path});
            break;
        }
    }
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
