#pragma once
#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <thread>
#include <vector>

// How many stretches a pass over n items is cut into: one a core (at most 8), and one alone for
// fewer items than make a thread worth starting (fewer where each item waits on the disk).
inline std::size_t StretchesFor(std::size_t n, std::size_t worthAThread = 20000)
{
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return n < worthAThread ? 1 : std::min<std::size_t>(cores, 8);
}

// Runs part(begin, end) over [0, n) cut into the given number of stretches, each on a thread of
// its own (the first on the caller's); returns when all are done. What a part throws (a full
// memory) is thrown here once every part has ended, the first one's.
template <class Part>
void InStretches(std::size_t n, std::size_t stretches, Part&& part)
{
    stretches = std::max<std::size_t>(1, stretches);
    std::vector<std::exception_ptr> thrown(stretches);
    auto run = [&](std::size_t p) {
        try {
            part(n * p / stretches, n * (p + 1) / stretches);
        } catch (...) {
            thrown[p] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(stretches - 1);
    for (std::size_t p = 1; p < stretches; ++p) helpers.emplace_back(run, p);
    run(0);
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
}

template <class Part>
void OnEveryCore(std::size_t n, Part&& part)
{
    InStretches(n, StretchesFor(n), std::forward<Part>(part));
}

// std::stable_sort with each stretch sorted on a thread of its own, then the sorted stretches
// merged pairwise, the left one first where items are equal: the same order as one stable sort.
template <class It, class Less>
void StableSortInStretches(It first, It last, Less less, std::size_t stretches)
{
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    stretches = std::max<std::size_t>(1, std::min(stretches, std::max<std::size_t>(1, n)));
    std::vector<std::size_t> bounds(stretches + 1);
    for (std::size_t p = 0; p <= stretches; ++p) bounds[p] = n * p / stretches;
    InStretches(stretches, stretches, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) std::stable_sort(first + bounds[p], first + bounds[p + 1], less);
    });
    for (std::size_t width = 1; width < stretches; width *= 2)
        for (std::size_t p = 0; p + width < stretches; p += 2 * width)
            std::inplace_merge(first + bounds[p], first + bounds[p + width],
                               first + bounds[std::min(p + 2 * width, stretches)], less);
}

template <class It, class Less>
void StableSortOnEveryCore(It first, It last, Less less)
{
    StableSortInStretches(first, last, less, StretchesFor(static_cast<std::size_t>(std::distance(first, last))));
}
