#include "shell/mount_watch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace shell {

MountWatch::MountWatch(QObject* parent, int settleMs) : QObject(parent)
{
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, &MountWatch::mountsChanged);
    // A change of the mount table shows as an exceptional condition on this file (poll's
    // POLLPRI); reading it to the end clears the mark.
    fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MountWatch::Changed);
}

MountWatch::~MountWatch()
{
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

void MountWatch::Changed()
{
    // The table is read through so the kernel sees it as seen; a read of /proc never blocks.
    char buffer[4096];
    ::lseek(fd_, 0, SEEK_SET);
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
    settle_.start();
}

} // namespace shell
