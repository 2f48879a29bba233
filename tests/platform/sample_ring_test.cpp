// The sample queue between the sound device's thread and the game's.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/voice/sample_ring.h"

namespace zelvo::voice {
namespace {

std::vector<std::int16_t> run(std::int16_t from, std::int16_t to) {
    std::vector<std::int16_t> v;
    for (std::int16_t i = from; i < to; ++i) v.push_back(i);
    return v;
}

TEST(SampleRing, KeepsOrderAndDropsTheOldestWhenFull) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::int16_t>> writes;
        std::size_t expectDropped;
        std::vector<std::int16_t> expectQueued;
    };
    // Capacity 8 throughout.
    const Case cases[] = {
        {"fits", {run(0, 5)}, 0, run(0, 5)},
        {"exactly full", {run(0, 4), run(4, 8)}, 0, run(0, 8)},
        {"overflow drops the oldest", {run(0, 6), run(6, 11)}, 3, run(3, 11)},
        {"one write larger than the ring keeps its newest", {run(0, 3), run(10, 22)}, 7, run(14, 22)},
    };
    for (const auto& c : cases) {
        SampleRing ring(8);
        std::size_t dropped = 0;
        for (const auto& w : c.writes) dropped += ring.write(w.data(), w.size());
        EXPECT_EQ(dropped, c.expectDropped) << c.what;
        std::vector<std::int16_t> got(ring.size());
        EXPECT_EQ(ring.readSome(got.data(), 100), c.expectQueued.size()) << c.what;
        EXPECT_EQ(got, c.expectQueued) << c.what;
        EXPECT_EQ(ring.size(), 0u) << c.what;
    }
}

TEST(SampleRing, ReadsWholeFramesOnlyAndWrapsAround) {
    SampleRing ring(10);
    std::vector<std::int16_t> frame(4);
    auto first = run(0, 3);
    ring.write(first.data(), first.size());
    EXPECT_FALSE(ring.readExactly(frame.data(), 4));  // a short frame is not taken
    EXPECT_EQ(ring.size(), 3u);
    auto more = run(3, 9);
    ring.write(more.data(), more.size());
    ASSERT_TRUE(ring.readExactly(frame.data(), 4));
    EXPECT_EQ(frame, run(0, 4));
    auto wrap = run(9, 14);  // fills the ring exactly, crossing the end of the storage
    ring.write(wrap.data(), wrap.size());
    for (std::int16_t start : {4, 8}) {
        ASSERT_TRUE(ring.readExactly(frame.data(), 4));
        EXPECT_EQ(frame, run(start, static_cast<std::int16_t>(start + 4)));
    }
    EXPECT_EQ(ring.size(), 2u);
    ring.clear();
    EXPECT_FALSE(ring.readExactly(frame.data(), 1));
}

// One thread writes a counting signal while another reads frames: every frame read is a run of
// consecutive values, and what comes later is always newer (drops only ever skip ahead). The
// samples count modulo 2^16, so the writer is kept from running more than 30,000 samples past
// what was last read: a frame's place in the whole stream is then known from its first value.
TEST(SampleRing, AWriterAndAReaderOnTwoThreadsSeeAConsistentStream) {
    SampleRing ring(960 * 4);
    constexpr int kBlocks = 4000;
    constexpr std::uint32_t kMostAhead = 30000;
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> readUpTo{0};  // where in the whole stream the reader has got to
    std::thread writer([&] {
        std::vector<std::int16_t> block(240);
        std::uint32_t next = 0;
        for (int b = 0; b < kBlocks; ++b) {
            while (next - readUpTo.load() > kMostAhead) std::this_thread::yield();
            for (auto& s : block) s = static_cast<std::int16_t>(next++);
            ring.write(block.data(), block.size());
        }
        done = true;
    });
    std::vector<std::int16_t> frame(960);
    long framesRead = 0;
    std::uint32_t end = 0;  // one past the last sample read, in the whole stream
    bool consistent = true;
    while (!done || ring.size() >= frame.size()) {
        if (!ring.readExactly(frame.data(), frame.size())) {
            std::this_thread::yield();
            continue;
        }
        for (std::size_t i = 1; i < frame.size(); ++i)
            consistent &=
                static_cast<std::uint16_t>(frame[i]) == static_cast<std::uint16_t>(frame[i - 1] + 1);
        // How far on this frame starts: less than the writer may run ahead plus what the ring holds.
        const auto skip = static_cast<std::uint16_t>(static_cast<std::uint16_t>(frame[0]) - end);
        consistent &= skip < kMostAhead + 960 * 4;
        end += skip + static_cast<std::uint32_t>(frame.size());
        readUpTo = end;
        ++framesRead;
    }
    writer.join();
    EXPECT_TRUE(consistent);
    EXPECT_GT(framesRead, 0);
}

}  // namespace
}  // namespace zelvo::voice
