#include "shell/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace shell {

InstanceLock::InstanceLock(const std::string& nativeProgramPath)
    : fd_(::open(nativeProgramPath.c_str(), O_RDONLY | O_CLOEXEC))
{
    if (fd_ < 0) return;
    int r;
    do r = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    held_ = r == 0 || errno != EWOULDBLOCK;
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0) ::close(fd_);
}

} // namespace shell
