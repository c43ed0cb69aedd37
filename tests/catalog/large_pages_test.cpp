#include "catalog/large_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t kPiece = std::size_t(2) << 20;

// Whether the page at the address is still mapped into the process.
bool Mapped(const void* at)
{
    const auto page = reinterpret_cast<std::uintptr_t>(at) & ~(static_cast<std::uintptr_t>(::getpagesize()) - 1);
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0 || errno != ENOMEM;
}

} // namespace

// Blocks over several pieces are each their own, and come back in any order: a freed one serves
// again, and the pieces whose blocks are all free go back to the system but one.
TEST(BlockSlabTest, BlocksAreTheirOwnAndEmptyPiecesGoBack)
{
    catalog::BlockSlab slab;
    constexpr std::size_t kBytes = 480;
    EXPECT_EQ(slab.Take(0), nullptr);
    const std::size_t count = 3 * kPiece / kBytes;
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < count; ++i) {
        void* b = slab.Take(kBytes);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(std::max_align_t), 0u);
        std::memset(b, static_cast<int>(i & 0xFF), kBytes);
        blocks.push_back(b);
    }
    // Another size is not the slab's: the caller's heap takes it.
    EXPECT_EQ(slab.Take(kBytes + 16), nullptr);
    EXPECT_FALSE(slab.Give(blocks[0], kBytes + 16));
    for (std::size_t i = 0; i < count; ++i) {
        const auto* b = static_cast<const unsigned char*>(blocks[i]);
        ASSERT_TRUE(std::all_of(b, b + kBytes, [&](unsigned char c) { return c == (i & 0xFF); })) << "block " << i;
    }
    std::set<std::uintptr_t> pieces;
    for (void* b : blocks) pieces.insert(reinterpret_cast<std::uintptr_t>(b) & ~(kPiece - 1));
    ASSERT_GE(pieces.size(), 3u);

    // Half given back and taken again: the same places serve.
    std::mt19937 random(7);
    std::shuffle(blocks.begin(), blocks.end(), random);
    std::set<void*> given(blocks.begin() + static_cast<std::ptrdiff_t>(count / 2), blocks.end());
    for (void* b : given) ASSERT_TRUE(slab.Give(b, kBytes));
    for (std::size_t i = count / 2; i < count; ++i) {
        void* b = slab.Take(kBytes);
        ASSERT_EQ(given.erase(b), 1u) << "a block not given back, or given out twice";
        blocks[i] = b;
    }

    for (void* b : blocks) ASSERT_TRUE(slab.Give(b, kBytes));
    std::size_t stillMapped = 0;
    for (const std::uintptr_t p : pieces) stillMapped += Mapped(reinterpret_cast<void*>(p));
    EXPECT_EQ(stillMapped, 1u);
}

// A list of rows in the pool's blocks keeps every row through growth at both ends and removal.
TEST(BlockSlabTest, DequeInThePoolKeepsItsRows)
{
    std::deque<std::string, catalog::BlockPool<std::string>> rows;
    for (int i = 0; i < 100000; ++i) rows.push_back("row " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'x'));
    for (int i = 0; i < 1000; ++i) rows.push_front("front " + std::to_string(i));
    rows.erase(rows.begin() + 5000, rows.begin() + 60000);
    ASSERT_EQ(rows.size(), 101000u - 55000u);
    EXPECT_EQ(rows.front(), "front 999");
    EXPECT_EQ(rows[1000], "row 0");
    EXPECT_EQ(rows[5000], "row 59000" + std::string(59000 % 40, 'x'));
    EXPECT_EQ(rows.back(), "row 99999" + std::string(99999 % 40, 'x'));
    decltype(rows) moved = std::move(rows);
    EXPECT_EQ(moved.back(), "row 99999" + std::string(99999 % 40, 'x'));
}
