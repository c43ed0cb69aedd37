#pragma once
// How long the window did not answer, for the benchmarks.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bench_gaps {
using Clock = std::chrono::steady_clock;
inline double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
} // namespace bench_gaps

// The longest time between ticks of a timer that should fire every 5 ms: how long the window
// did not answer. Where the kernel tells it (/proc/thread-self/schedstat), also how much of that
// time the window's thread ran and how much it waited for a core.
class GapMeter {
public:
    GapMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        schedstat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC); // the constructing thread's
    }
    ~GapMeter()
    {
        if (schedstat_ >= 0) ::close(schedstat_);
    }
    GapMeter(const GapMeter&) = delete;
    GapMeter& operator=(const GapMeter&) = delete;
    void Start()
    {
        start_ = last_ = bench_gaps::Clock::now();
        longest_ = 0;
        ranMs_ = waitedMs_ = -1;
        ReadSchedstat(lastRunNs_, lastWaitNs_);
        timer_.start();
    }
    double Stop()
    {
        QCoreApplication::processEvents(); // the tick that ends the last gap
        Tick();
        timer_.stop();
        return longest_;
    }
    // When the longest gap ended, from Start.
    double EndOfLongest() const { return endOfLongest_; }
    // Of the longest gap: how long the thread ran, and waited to run; -1 where not known.
    double RanInLongest() const { return ranMs_; }
    double WaitedInLongest() const { return waitedMs_; }

private:
    void Tick()
    {
        // A window that answers paints, and painting takes memory from the allocator: a tick that
        // did not take a block beyond the per-thread caches would miss a window kept waiting on
        // the allocator's lock by another thread.
        auto* block = static_cast<volatile char*>(std::malloc(4096));
        if (block) block[0] = 1;
        std::free(const_cast<char*>(block));
        long long runNs = -1, waitNs = -1;
        ReadSchedstat(runNs, waitNs);
        if (const double gap = bench_gaps::MsSince(last_); gap > longest_) {
            longest_ = gap;
            endOfLongest_ = bench_gaps::MsSince(start_);
            const bool known = runNs >= 0 && lastRunNs_ >= 0;
            ranMs_ = known ? static_cast<double>(runNs - lastRunNs_) / 1e6 : -1;
            waitedMs_ = known ? static_cast<double>(waitNs - lastWaitNs_) / 1e6 : -1;
        }
        lastRunNs_ = runNs;
        lastWaitNs_ = waitNs;
        last_ = bench_gaps::Clock::now();
    }
    // Nanoseconds the thread has run, and has waited on a run queue; -1 when not known.
    void ReadSchedstat(long long& runNs, long long& waitNs) const
    {
        runNs = waitNs = -1;
        if (schedstat_ < 0) return;
        char buf[128];
        const ssize_t n = ::pread(schedstat_, buf, sizeof buf - 1, 0);
        if (n <= 0) return;
        buf[n] = 0;
        if (std::sscanf(buf, "%lld %lld", &runNs, &waitNs) != 2) runNs = waitNs = -1;
    }
    QTimer timer_;
    int schedstat_ = -1;
    long long lastRunNs_ = -1, lastWaitNs_ = -1;
    double ranMs_ = -1, waitedMs_ = -1;
    bench_gaps::Clock::time_point start_, last_;
    double longest_ = 0;
    double endOfLongest_ = 0;
};
