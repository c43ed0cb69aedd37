#pragma once
#include "catalogue/list_models.h"
#include "catalogue/long_pass.h"
#include "shell/memory_release.h"
#include "shell/thread_priority.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>
#include <vector>

// Runs work on a thread of its own while the window keeps answering through the pass's pump,
// and gives work's result (or throws its error) once it is done. The caller holds a
// LongPass::Scope: no command changes the rows work reads until it returns; work itself only
// reads them.
// progress gives the bar's value and maximum as the work goes on (read on the window's thread).
// behind: the work takes every core, and runs behind the window in priority, so the window's
// thread has its turn as soon as it wakes; work that mostly waits on the disk keeps its priority,
// or other programs' work would hold it up.
template <class F, class P>
auto RunAside(LongPass& pass, F&& work, P&& progress, bool behind = true)
{
    auto done = std::async(std::launch::async, [work = std::forward<F>(work), behind]() mutable {
        if (behind) shell::LowerThreadPriority();
        return work();
    });
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        const auto [value, maximum] = progress();
        pass.Pump(value, maximum);
    }
    return done.get();
}

template <class F>
auto RunAside(LongPass& pass, F&& work)
{
    return RunAside(pass, std::forward<F>(work), [] { return std::pair<qint64, qint64>(0, 0); });
}

// Within a pass: puts the rows that make() builds (beside the window's thread) in place of the
// old ones, which are freed on the release's thread, so a million rows cause no silence.
template <class Model, class Make>
void RebuildRows(LongPass& pass, shell::MemoryRelease& release, Model& model, Make&& make)
{
    auto rebuilt = RunAside(pass, std::forward<Make>(make));
    auto old = model.Adopt(std::move(rebuilt.rows), rebuilt.newRow);
    release.Free(std::pair(std::move(old), std::move(rebuilt.newRow)));
}

// Removes the flagged rows. A list of everyday size loses them where they stand (screen readers
// keep the cells above them); a very long one is rebuilt beside the window, as a sort is.
template <class Model>
void RemoveRows(LongPass& pass, shell::MemoryRelease& release, Model& model, const std::vector<char>& gone,
                const QString& doing)
{
    if (model.size() < 100000) {
        model.RemoveFlagged(gone);
    } else if (std::find(gone.begin(), gone.end(), 1) != gone.end()) {
        LongPass::Scope scope(pass, false, [doing] { return doing; });
        RebuildRows(pass, release, model, [&] { return model.Without(gone); });
    }
}
