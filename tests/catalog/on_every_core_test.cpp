#include "catalog/on_every_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

// A part that runs out of memory on a helper thread does not end the program: the caller gets
// the exception once every other part has ended.
TEST(InStretchesTest, WhatAPartThrowsReachesTheCallerAfterAllParts)
{
    for (const std::size_t throwing : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE("the part that throws: " + std::to_string(throwing));
        std::vector<std::atomic<int>> ended(4);
        bool caught = false;
        try {
            InStretches(400, 4, [&](std::size_t begin, std::size_t) {
                const std::size_t part = begin / 100;
                if (part == throwing) throw std::bad_alloc();
                ended[part] = 1;
            });
        } catch (const std::bad_alloc&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
        for (std::size_t p = 0; p < 4; ++p) EXPECT_EQ(ended[p].load(), p == throwing ? 0 : 1) << "part " << p;
    }
}
