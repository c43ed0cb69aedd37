#include "shell/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace shell {

void LowerThreadPriority()
{
    // On Linux a nice value belongs to the thread (the task), not to the whole process.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (now < 10) ::setpriority(PRIO_PROCESS, thread, 10);
}

} // namespace shell
