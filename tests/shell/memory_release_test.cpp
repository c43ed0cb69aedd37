#include "shell/memory_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Records the thread it is destroyed on, and may hold that thread up for a while.
struct Garbage {
    std::thread::id* freedOn = nullptr;
    std::vector<int>* order = nullptr;
    int number = 0;
    std::chrono::milliseconds takes{0};
    Garbage(std::thread::id* on, std::vector<int>* o, int n, std::chrono::milliseconds t)
        : freedOn(on), order(o), number(n), takes(t) {}
    Garbage(Garbage&& other) noexcept
        : freedOn(std::exchange(other.freedOn, nullptr)), order(std::exchange(other.order, nullptr)),
          number(other.number), takes(other.takes) {}
    ~Garbage()
    {
        if (!freedOn) return; // moved from
        std::this_thread::sleep_for(takes);
        *freedOn = std::this_thread::get_id();
        order->push_back(number);
    }
};

TEST(MemoryReleaseTest, GarbageIsFreedOnAnotherThreadInTheOrderGiven)
{
    std::thread::id first, second;
    std::vector<int> order;
    {
        shell::MemoryRelease release;
        const auto start = std::chrono::steady_clock::now();
        // The first takes a while: the caller does not wait for it, and the second still comes after it.
        release.Free(Garbage(&first, &order, 1, std::chrono::milliseconds(300)));
        release.Free(Garbage(&second, &order, 2, std::chrono::milliseconds(0)));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
        release.Start(); // while a release is under way: left out, nothing waits for it
        release.Wait();
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
        release.Free(Garbage(&first, &order, 3, std::chrono::milliseconds(50)));
    } // the end waits for what is under way
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_NE(second, std::this_thread::get_id());
}

} // namespace
