#include "shell/memory_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>

namespace shell {

void ReleaseFreedMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

MemoryRelease::~MemoryRelease() { Wait(); }

void MemoryRelease::Start()
{
    if (running_.valid() && running_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    Then({});
}

void MemoryRelease::Then(std::function<void()> free)
{
    running_ = std::async(std::launch::async, [before = std::move(running_), free = std::move(free)]() mutable {
        if (before.valid()) before.get();
        if (free) free();
        ReleaseFreedMemory();
    });
}

void MemoryRelease::Wait()
{
    if (running_.valid()) running_.get();
}

} // namespace shell
