// The receive queue between the USB reader's thread and the driver calls.

#include "platform/d2xx/ReceiveQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using zav::d2xx::CReceiveQueue;
using namespace std::chrono_literals;

// A counting stream: byte i is i mod 251, so a lost, doubled or reordered byte shows.
uint8_t StreamByte(std::size_t i) {
    return static_cast<uint8_t>(i % 251);
}

void AppendStream(CReceiveQueue& queue, std::size_t* next, std::size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        b = StreamByte((*next)++);
    }
    queue.Append(bytes.data(), bytes.size());
}

void ExpectStream(const std::vector<uint8_t>& bytes, std::size_t got, std::size_t* next) {
    for (std::size_t i = 0; i < got; ++i) {
        ASSERT_EQ(bytes[i], StreamByte(*next)) << "stream byte " << *next;
        ++*next;
    }
}

TEST(ReceiveQueueTest, AReadEndsAtItsTimeOutWhileBytesTrickleInAndLosesNone) {
    CReceiveQueue queue;
    std::atomic<bool> stop{false};
    std::size_t produced = 0;
    std::thread producer([&] {
        while (!stop) {
            AppendStream(queue, &produced, 3);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<uint8_t> bytes(1 << 20);
    std::size_t taken = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::size_t got = queue.Take(bytes.data(), bytes.size(), 100ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    producer.join();
    // A stream that never pauses must not hold the read beyond its time-out; the bound is
    // loose on purpose, the fault it catches is a read that never returns.
    EXPECT_LT(elapsed, 10s);
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, bytes.size());
    ExpectStream(bytes, got, &taken);
    const std::size_t rest = queue.Take(bytes.data(), bytes.size(), 0ms);
    ExpectStream(bytes, rest, &taken);
    EXPECT_EQ(taken, produced);
}

TEST(ReceiveQueueTest, AFailureEndsTheWaitAfterTheQueuedBytes) {
    CReceiveQueue queue;
    std::size_t next = 0;
    AppendStream(queue, &next, 10);
    std::thread failing([&] {
        std::this_thread::sleep_for(20ms);
        queue.Fail("the device is gone");
        queue.Fail("a later reason");
    });
    std::vector<uint8_t> bytes(100);
    EXPECT_EQ(queue.Take(bytes.data(), bytes.size(), std::nullopt), 10u);  // no time-out
    failing.join();
    EXPECT_EQ(queue.Failure(), "the device is gone");
    EXPECT_EQ(queue.Size(), 0u);

    CReceiveQueue purged;
    AppendStream(purged, &next, 70000);
    purged.Clear();
    EXPECT_EQ(purged.Size(), 0u);
    EXPECT_EQ(purged.Take(bytes.data(), 1, 1ms), 0u);
    EXPECT_FALSE(purged.Failure());
}

TEST(ReceiveQueueTest, ConcurrentAppendsAndTakesKeepEveryByteInOrder) {
    CReceiveQueue queue;
    constexpr std::size_t kTotal = 8 << 20;
    std::size_t produced = 0;
    std::thread producer([&] {
        std::size_t size = 1;
        while (produced < kTotal) {
            AppendStream(queue, &produced, std::min(size, kTotal - produced));
            size = size * 7 % 70001 + 1;  // sizes from 1 to 70001 bytes, in no order
        }
    });
    std::vector<uint8_t> bytes(65536);
    std::size_t taken = 0;
    std::size_t want = 1;
    while (taken < kTotal) {
        const std::size_t got = queue.Take(bytes.data(), want, 50ms);
        ExpectStream(bytes, got, &taken);
        want = want * 5 % bytes.size() + 1;
    }
    producer.join();
    EXPECT_EQ(queue.Size(), 0u);
}

}  // namespace
