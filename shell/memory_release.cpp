/*
 * Leftovers gather on the owner's thread until a single-shot timer finds no pass running, then
 * move to a background task that frees them and trims the heap.
 */
#include "shell/memory_release.h"

#include "shell/thread_priority.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace shell {

void ReleaseFreedMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

MemoryRelease::MemoryRelease(std::function<bool()> busy, int quietMs) : busy_(std::move(busy)), quietMs_(quietMs)
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Run(false); });
}

MemoryRelease::~MemoryRelease()
{
    timer_.stop();
    if (running_.valid()) running_.get();
    // What is still held is freed here: the program is ending, nobody waits on the window.
}

// With the default, a third leftover cuts the wait from 2000 ms to 100.
int MemoryRelease::Delay() const { return garbage_.size() > 2 ? 100 : quietMs_; }

// Starting a running timer restarts it, so each request postpones the release.
void MemoryRelease::Start() { timer_.start(Delay()); }

void MemoryRelease::Run(bool evenIfBusy)
{
    if (!evenIfBusy && busy_ && busy_()) {
        timer_.start(Delay()); // after the pass
        return;
    }
    // The previous future moves into the new task, since overwriting an unfinished async future
    // would block this thread. Waiting for the newest task thus waits for the whole chain.
    running_ = std::async(std::launch::async,
                          [before = std::move(running_), garbage = std::exchange(garbage_, {})]() mutable {
                              LowerThreadPriority();
                              if (before.valid()) before.get();
                              garbage.clear();
                              ReleaseFreedMemory();
                          });
}

void MemoryRelease::Wait()
{
    timer_.stop();
    Run(true);
    if (running_.valid()) running_.get();
}

} // namespace shell
