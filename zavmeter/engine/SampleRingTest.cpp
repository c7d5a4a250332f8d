#include "zavmeter/engine/SampleRing.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/thread/Event.h"

namespace {

// A small ring driven from one thread. The stop event is set throughout, so that Take()
// reports "would wait" (nullopt) instead of blocking when no chunk is ready.
class SampleRingTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kWords = 16;

    void Put(uint32_t marker) {
        const std::vector<uint32_t> chunk(kWords, marker);
        m_ring.Put(chunk.data());
    }

    // The marker of the chunk that Next hands out; every word of the chunk must carry it.
    std::optional<uint32_t> Take() {
        const uint32_t* chunk = m_ring.Next(m_stop);
        if (chunk == nullptr) {
            return std::nullopt;
        }
        for (uint32_t i = 1; i < kWords; ++i) {
            EXPECT_EQ(chunk[i], chunk[0]) << "word " << i;
        }
        return chunk[0];
    }

    // Brings a new ring to exactly `writes` writes and `overruns` overruns: eight writes
    // fill it, each further write overruns, and Take/Put pairs then write without loss.
    void Produce(uint32_t writes, uint32_t overruns) {
        const uint32_t lossless = writes - overruns;
        ASSERT_TRUE(overruns == 0 || lossless >= 8);
        const uint32_t fill = std::min(lossless, 8u);
        for (uint32_t i = 0; i < fill + overruns; ++i) {
            Put(i);
        }
        for (uint32_t i = fill; i < lossless; ++i) {
            ASSERT_TRUE(Take().has_value());
            Put(i);
        }
    }

    CSampleRing m_ring{kWords * sizeof(uint32_t)};
    CEvent m_stop{true};
};

TEST_F(SampleRingTest, NewRingWritesTheFirstChunkAndReadsAfterTheLast) {
    EXPECT_EQ(m_ring.WriteIndex(), 0u);
    EXPECT_EQ(m_ring.ReadIndex(), CSampleRing::kChunks - 1);
    EXPECT_EQ(m_ring.Writes(), 0u);
    EXPECT_EQ(m_ring.Overruns(), 0u);
    // The first Next moves to chunk 0, which the producer is filling: it has to wait.
    EXPECT_EQ(Take(), std::nullopt);
    EXPECT_EQ(m_ring.ReadIndex(), 0u);
}

TEST_F(SampleRingTest, StopEndsOnlyAWaitNotAReadyChunk) {
    Put(7);
    EXPECT_EQ(Take(), 7u);
    EXPECT_EQ(Take(), std::nullopt);
}

TEST(SampleRingThreadTest, NextWaitsForTheFirstPut) {
    constexpr uint32_t kWords = 2048;
    CSampleRing ring(kWords * sizeof(uint32_t));
    const CEvent stop;
    const uint32_t* chunk = nullptr;
    std::thread consumer([&] { chunk = ring.Next(stop); });
    const std::vector<uint32_t> data(kWords, 0xA5A5A5A5u);
    ring.Put(data.data());
    consumer.join();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk) % alignof(uint32_t), 0u);
    EXPECT_EQ(std::vector<uint32_t>(chunk, chunk + kWords), data);
    EXPECT_EQ(ring.ReadIndex(), 0u);
}

TEST(SampleRingThreadTest, StopEndsAWaitingNextWithNull) {
    CSampleRing ring(64);
    CEvent stop;
    const uint32_t notNull = 0;
    const uint32_t* chunk = &notNull;
    std::thread consumer([&] { chunk = ring.Next(stop); });
    stop.Set();
    consumer.join();
    EXPECT_EQ(chunk, nullptr);
}

// The consumer holds chunk k while the producer runs ahead.
class SampleRingRunAheadTest : public SampleRingTest,
                               public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SampleRingRunAheadTest, NinthWriteStepsBackAndReplacesTheNewestChunk) {
    const uint32_t k = GetParam();
    for (uint32_t i = 0; i <= k; ++i) {
        Put(i);
        ASSERT_EQ(Take(), i);
    }
    ASSERT_EQ(m_ring.ReadIndex(), k);

    for (uint32_t i = 1; i <= 8; ++i) {  // chunks k+1 .. k+8: no overrun
        Put(100 + i);
        EXPECT_EQ(m_ring.WriteIndex(), (k + 1 + i) % 10) << "write " << i;
    }
    EXPECT_EQ(m_ring.Overruns(), 0u);
    Put(200);  // chunk k+9 = k-1: the ring is full
    EXPECT_EQ(m_ring.Overruns(), 1u);
    EXPECT_EQ(m_ring.WriteIndex(), (k + 9) % 10);
    Put(201);
    Put(202);
    EXPECT_EQ(m_ring.Overruns(), 3u);
    EXPECT_EQ(m_ring.WriteIndex(), (k + 9) % 10);
    EXPECT_EQ(m_ring.Writes(), k + 1 + 11);

    // Write order. The stepped-back chunk is the producer's slot: 200, 201 and 202 were
    // each replaced or are about to be, and never come.
    for (uint32_t i = 1; i <= 8; ++i) {
        EXPECT_EQ(Take(), 100 + i);
    }
    EXPECT_EQ(m_ring.WriteIndex(), (m_ring.ReadIndex() + 1) % 10) << "the next Next would wait";
    Put(300);
    EXPECT_EQ(Take(), 300u);
}

// k = 0 steps back across the start of the storage, to the last chunk.
INSTANTIATE_TEST_SUITE_P(ChunkUnderTest, SampleRingRunAheadTest, ::testing::Values(0u, 1u, 5u, 9u));

struct OverrunCase {
    uint32_t writes;
    uint32_t overruns;
    double ratio;
};

void PrintTo(const OverrunCase& c, std::ostream* os) {
    *os << c.writes << "/" << c.overruns;
}

class SampleRingOverrunTest : public SampleRingTest,
                              public ::testing::WithParamInterface<OverrunCase> {};

TEST_P(SampleRingOverrunTest, TakeOverrunRatioReturnsTheRatioAndClearsTheCounters) {
    const OverrunCase c = GetParam();
    Produce(c.writes, c.overruns);
    ASSERT_EQ(m_ring.Writes(), c.writes);
    ASSERT_EQ(m_ring.Overruns(), c.overruns);
    EXPECT_DOUBLE_EQ(m_ring.TakeOverrunRatio(), c.ratio);
    EXPECT_EQ(m_ring.Writes(), 0u);
    EXPECT_EQ(m_ring.Overruns(), 0u);
    EXPECT_EQ(m_ring.TakeOverrunRatio(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Counts, SampleRingOverrunTest,
                         ::testing::Values(OverrunCase{0, 0, 0.0}, OverrunCase{40, 10, 0.25},
                                           OverrunCase{100, 25, 0.25}, OverrunCase{5, 0, 0.0},
                                           OverrunCase{9, 1, 1.0 / 9.0}));

TEST(SampleRingThreadTest, ConcurrentChunksArriveWholeInOrderAndEachLossIsAnOverrun) {
    constexpr uint32_t kWords = 16;
    constexpr uint32_t kPuts = 20000;
    CSampleRing ring(kWords * sizeof(uint32_t));
    CEvent stop;
    uint32_t tested = 0;
    bool whole = true;
    bool ordered = true;
    std::thread consumer([&] {
        int64_t previous = -1;
        // After the stop, Next still hands out every ready chunk, then ends with null.
        for (const uint32_t* chunk = ring.Next(stop); chunk != nullptr; chunk = ring.Next(stop)) {
            const uint32_t seq = chunk[0];
            whole =
                whole && std::all_of(chunk, chunk + kWords, [seq](uint32_t w) { return w == seq; });
            ordered = ordered && seq > previous;
            previous = seq;
            ++tested;
        }
    });
    std::vector<uint32_t> data(kWords);
    for (uint32_t i = 0; i < kPuts; ++i) {
        std::fill(data.begin(), data.end(), i);
        ring.Put(data.data());
    }
    stop.Set();
    consumer.join();
    EXPECT_TRUE(whole) << "the producer wrote into the chunk under test";
    EXPECT_TRUE(ordered);
    EXPECT_GT(tested, 0u);
    EXPECT_EQ(tested + ring.Overruns(), kPuts);
}

}  // namespace
