#pragma once
#include <QTimer>

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace shell {

// Hands memory freed by a large pass back to the system, so the program's size follows its rows
// rather than the pass's peak.
void ReleaseFreedMemory();

// Frees what passes left behind (a million old rows) and then hands memory back, on a thread of its
// own once the program has been quiet for a while. Both hold the allocator's locks for up to a tenth
// of a second at a million rows, and the window's thread needs those locks to paint: done during a
// pass, or right after one as the next begins, they would make the window fall silent.
class MemoryRelease {
public:
    // busy: whether a pass runs, during which the release waits. quietMs: how long after the last
    // request the release comes.
    explicit MemoryRelease(std::function<bool()> busy = {}, int quietMs = 2000);
    ~MemoryRelease();
    MemoryRelease(const MemoryRelease&) = delete;
    MemoryRelease& operator=(const MemoryRelease&) = delete;

    // Asks for a release once the program has been quiet for quietMs; or, with more than two
    // leftovers held (each may be a copy of a million rows), as soon as no pass runs.
    void Start();
    // Holds garbage until then, and asks for a release.
    template <class T>
    void Free(T&& garbage)
    {
        garbage_.push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(garbage)));
        Start();
    }
    // Releases now what is held (and hands memory back), and waits for it: for tests.
    void Wait();

private:
    void Run(bool evenIfBusy);

    // How long to wait before the next try.
    int Delay() const;

    std::function<bool()> busy_;
    int quietMs_;
    QTimer timer_;
    std::vector<std::shared_ptr<void>> garbage_;
    std::future<void> running_;
};

} // namespace shell
