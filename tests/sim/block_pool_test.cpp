// zelvo-sim's block pool: every block is aligned and its own for as long as it lives, whatever
// its size and whichever thread frees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "sim/block_pool.h"

namespace zelvo::sim {
namespace {

struct Live {
    unsigned char* p;
    std::size_t size;
    unsigned char mark;
};

void fill(const Live& b) { std::memset(b.p, b.mark, b.size); }

bool intact(const Live& b) {
    for (std::size_t i = 0; i < b.size; ++i)
        if (b.p[i] != b.mark) return false;
    return true;
}

TEST(BlockPool, BlocksOfEverySizeAreAlignedAndHoldWhatWasAskedFor) {
    // Around the class steps, the largest pooled size and past it (the system allocator's).
    const std::size_t sizes[] = {0, 1, 15, 16, 17, 31, 32, 100, kPoolLargest - 1, kPoolLargest, kPoolLargest + 1,
                                 64 * 1024, 1024 * 1024};
    std::vector<Live> live;
    unsigned char mark = 1;
    for (int round = 0; round < 3; ++round)
        for (std::size_t size : sizes) {
            auto* p = static_cast<unsigned char*>(poolAllocate(size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
            live.push_back({p, size, mark++});
            fill(live.back());
        }
    for (const auto& b : live) EXPECT_TRUE(intact(b)) << b.size;
    for (const auto& b : live) poolFree(b.p);
    poolFree(nullptr);
}

// Blocks made on one thread and freed on another (a match's objects are freed where they were
// made, but the process's own may not be) are never handed out twice while in use.
TEST(BlockPool, BlocksFreedOnAnotherThreadServeAgainWithoutOverlapping) {
    constexpr int kBlocks = 4000;
    std::vector<Live> made(kBlocks);
    std::thread maker([&] {
        std::mt19937 rng(7);
        for (int i = 0; i < kBlocks; ++i) {
            const std::size_t size = rng() % (kPoolLargest + 200);
            made[i] = {static_cast<unsigned char*>(poolAllocate(size)), size, static_cast<unsigned char>(i % 251 + 1)};
            fill(made[i]);
        }
    });
    maker.join();
    // Free every other block here, then take blocks of the same sizes again while the rest live.
    std::vector<Live> kept, again;
    for (int i = 0; i < kBlocks; ++i) {
        if (i % 2) {
            kept.push_back(made[i]);
        } else {
            poolFree(made[i].p);
        }
    }
    for (int i = 0; i < kBlocks; i += 2) {
        again.push_back({static_cast<unsigned char*>(poolAllocate(made[i].size)), made[i].size, 0xEE});
        fill(again.back());
    }
    for (const auto& b : kept) ASSERT_TRUE(intact(b)) << b.size;
    for (const auto& b : again) ASSERT_TRUE(intact(b)) << b.size;
    std::thread freer([&] {
        for (const auto& b : kept) poolFree(b.p);
    });
    freer.join();
    for (const auto& b : again) poolFree(b.p);
}

}  // namespace
}  // namespace zelvo::sim
