#pragma once
// How long the window did not answer, for the benchmarks.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdlib>

namespace bench_gaps {
using Clock = std::chrono::steady_clock;
inline double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
} // namespace bench_gaps

// The longest time between ticks of a timer that should fire every 5 ms: how long the window
// did not answer.
class GapMeter {
public:
    GapMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        start_ = last_ = bench_gaps::Clock::now();
        longest_ = 0;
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

private:
    void Tick()
    {
        // A window that answers paints, and painting takes memory from the allocator: a tick that
        // did not take a block beyond the per-thread caches would miss a window kept waiting on
        // the allocator's lock by another thread.
        auto* block = static_cast<volatile char*>(std::malloc(4096));
        if (block) block[0] = 1;
        std::free(const_cast<char*>(block));
        if (const double gap = bench_gaps::MsSince(last_); gap > longest_) {
            longest_ = gap;
            endOfLongest_ = bench_gaps::MsSince(start_);
        }
        last_ = bench_gaps::Clock::now();
    }
    QTimer timer_;
    bench_gaps::Clock::time_point start_, last_;
    double longest_ = 0;
    double endOfLongest_ = 0;
};
