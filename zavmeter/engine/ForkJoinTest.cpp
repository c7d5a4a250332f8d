// The fork-join calls of the block run: of four functions the first always on the calling
// thread, the other three anywhere; of two the second on the calling thread; all done when
// the call returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zavmeter/engine/ForkJoin.h"

using zav::engine::ForkJoin;

namespace {

struct SRecord {
    std::thread::id caller;
    bool onCaller = false;
    int runs = 0;
};

// The task runtime is not visible to ThreadSanitizer; this release/acquire pair on each side
// of the call orders the test's own data for it.
std::atomic<int> g_handOver{0};

void Record(const void* context) {
    static_cast<void>(g_handOver.load(std::memory_order_acquire));
    auto& record = *static_cast<SRecord*>(const_cast<void*>(context));
    record.onCaller = std::this_thread::get_id() == record.caller;
    // Long enough for an idle worker to come and take work.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (std::chrono::steady_clock::now() < until) {
    }
    ++record.runs;
    g_handOver.fetch_add(1, std::memory_order_release);
}

TEST(ForkJoinTest, FirstFunctionRunsOnTheCallingThread) {
    for (int round = 0; round < 300; ++round) {
        SRecord records[4];
        for (SRecord& r : records) {
            r.caller = std::this_thread::get_id();
        }
        g_handOver.fetch_add(1, std::memory_order_release);
        ForkJoin({&Record, &records[0]}, {&Record, &records[1]}, {&Record, &records[2]},
                 {&Record, &records[3]});
        static_cast<void>(g_handOver.load(std::memory_order_acquire));
        ASSERT_TRUE(records[0].onCaller) << "round " << round;
        for (const SRecord& r : records) {
            ASSERT_EQ(r.runs, 1) << "round " << round;
        }
    }
}

TEST(ForkJoinTest, OfTwoTheSecondRunsOnTheCallingThread) {
    for (int round = 0; round < 300; ++round) {
        SRecord records[2];
        for (SRecord& r : records) {
            r.caller = std::this_thread::get_id();
        }
        g_handOver.fetch_add(1, std::memory_order_release);
        ForkJoin({&Record, &records[0]}, {&Record, &records[1]});
        static_cast<void>(g_handOver.load(std::memory_order_acquire));
        ASSERT_TRUE(records[1].onCaller) << "round " << round;
        for (const SRecord& r : records) {
            ASSERT_EQ(r.runs, 1) << "round " << round;
        }
    }
}

}  // namespace
