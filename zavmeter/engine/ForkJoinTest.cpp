// The fork-join call of the block run: the first function always on the calling thread, the
// other three anywhere, all four done when the call returns.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ForkJoin.h"

namespace {

struct SRecord {
    std::atomic<bool> onCaller{false};
    std::atomic<int> runs{0};
    std::thread::id caller;
};

void Record(const void* context) {
    auto& record = *static_cast<SRecord*>(const_cast<void*>(context));
    record.onCaller = std::this_thread::get_id() == record.caller;
    // Long enough for an idle worker to come and take work.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (std::chrono::steady_clock::now() < until) {
    }
    ++record.runs;
}

TEST(ForkJoinTest, FirstFunctionRunsOnTheCallingThread) {
    for (int round = 0; round < 300; ++round) {
        SRecord records[4];
        for (SRecord& r : records) {
            r.caller = std::this_thread::get_id();
        }
        ForkJoin({&Record, &records[0]}, {&Record, &records[1]}, {&Record, &records[2]},
                 {&Record, &records[3]});
        ASSERT_TRUE(records[0].onCaller) << "round " << round;
        for (const SRecord& r : records) {
            ASSERT_EQ(r.runs, 1) << "round " << round;
        }
    }
}

}  // namespace
