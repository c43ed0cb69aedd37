#pragma once
#include "app/long_pass.h"

#include <chrono>
#include <future>
#include <utility>

// Runs work on a thread of its own while the window keeps answering through the pass's pump,
// and gives work's result (or throws its error) once it is done. The caller holds a
// LongPass::Scope: no command changes the rows work reads until it returns; work itself only
// reads them.
template <class F>
auto RunAside(LongPass& pass, F&& work)
{
    auto done = std::async(std::launch::async, std::forward<F>(work));
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) pass.Pump();
    return done.get();
}
