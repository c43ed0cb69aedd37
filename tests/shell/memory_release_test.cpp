#include "shell/memory_release.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records the thread it is destroyed on, in order.
struct Freed {
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

struct Garbage {
    Freed* freed = nullptr;
    int number = 0;
    Garbage(Freed* f, int n) : freed(f), number(n) {}
    Garbage(Garbage&& other) noexcept : freed(std::exchange(other.freed, nullptr)), number(other.number) {}
    ~Garbage()
    {
        if (!freed) return; // moved from
        std::lock_guard<std::mutex> hold(freed->lock);
        freed->order.push_back(number);
        freed->threads.push_back(std::this_thread::get_id());
    }
};

std::size_t CountFreed(Freed& freed)
{
    std::lock_guard<std::mutex> hold(freed.lock);
    return freed.order.size();
}

// Runs the event loop for a while, or until done() holds.
template <class Done>
bool RunEventsUntil(Done done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "memory_release_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

TEST(MemoryReleaseTest, GarbageIsFreedOnAnotherThreadOnceQuietAndNotDuringAPass)
{
    App();
    Freed freed;
    bool busy = true;
    {
        shell::MemoryRelease release([&busy] { return busy; }, 50);
        release.Free(Garbage(&freed, 1));
        release.Free(Garbage(&freed, 2));
        // While a pass runs nothing is freed, however long it lasts.
        EXPECT_FALSE(RunEventsUntil([&] { return CountFreed(freed) > 0; }, 300));
        busy = false;
        EXPECT_TRUE(RunEventsUntil([&] { return CountFreed(freed) == 2; }, 3000));
        release.Free(Garbage(&freed, 3));
        release.Wait(); // the next one at once
        EXPECT_EQ(CountFreed(freed), 3u);
        release.Free(Garbage(&freed, 4));
    } // what is still held goes at the end
    ASSERT_EQ(freed.order, (std::vector<int>{1, 2, 3, 4}));
    // More than two leftovers held: released as soon as no pass runs, without the quiet while.
    {
        shell::MemoryRelease release([] { return false; }, 60000);
        for (int n = 5; n <= 7; ++n) release.Free(Garbage(&freed, n));
        EXPECT_TRUE(RunEventsUntil([&] { return CountFreed(freed) == 7; }, 3000));
    }
    EXPECT_NE(freed.threads[0], std::this_thread::get_id());
    EXPECT_NE(freed.threads[1], std::this_thread::get_id());
    EXPECT_NE(freed.threads[2], std::this_thread::get_id());
}

} // namespace
