#pragma once
// Real failures for tests that run as root too: a step run in a forked child, as the unprivileged
// user nobody (root would pass every permission check), under a file-size limit, or on a small
// tmpfs mounted in the child's own mount namespace.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace test_support {

constexpr uid_t kNobody = 65534;
constexpr int kSkipped = 77; // the child could not set up its failure (no mount allowed)

// The child's exit code, or 128 + the signal that ended it.
inline int RunInChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 2;
        }
        ::_exit(code);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child: from here on, the user nobody (when we are root; otherwise we are unprivileged already).
inline bool DropToNobody()
{
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// In a child: writes past the limit fail with EFBIG instead of killing the process, as they do
// in the program.
inline bool LimitFileSize(rlim_t bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// In a child: a tmpfs of the given size over the folder, seen by this child only.
inline bool MountTmpfs(const std::string& folder, const std::string& size)
{
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + size + ",mode=0777";
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

} // namespace test_support
