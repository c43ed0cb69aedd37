#pragma once
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace shell {

// Hands memory freed by a large pass back to the system, so the program's size follows its rows
// rather than the pass's peak.
void ReleaseFreedMemory();

// The same on a thread of its own, together with freeing what a pass left behind (a million old
// rows take a tenth of a second to free, and the release as long): neither touches anything the
// program still uses, so the window need not wait for them. Releases run one after another.
class MemoryRelease {
public:
    MemoryRelease() = default;
    ~MemoryRelease();
    MemoryRelease(const MemoryRelease&) = delete;
    MemoryRelease& operator=(const MemoryRelease&) = delete;

    // Hands back what is free; left out while a release is under way, as that one does it.
    void Start();
    // Frees garbage on the release thread (after the releases before it), then hands back what
    // is free.
    template <class T>
    void Free(T&& garbage)
    {
        auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(garbage));
        Then([held = std::move(held)]() mutable { held.reset(); });
    }
    // Waits for the releases under way (for tests and the end of the program).
    void Wait();

private:
    void Then(std::function<void()> free);

    std::future<void> running_;
};

} // namespace shell
