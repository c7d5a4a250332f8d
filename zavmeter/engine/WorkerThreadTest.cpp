/*
 * Tests CWorkerThread, which runs an entry function on a thread of its own, stops it through a
 * stop event and keeps the entry's return value as its exit code. The entries here wait on
 * StopEvent(), so a Stop ends them. A test CEvent such as `running` makes each check wait until
 * the entry has begun. The exit code is 0 before any run, and kAbandonedExitCode after a stop
 * whose wait ran out.
 */
#include "zavmeter/engine/WorkerThread.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <memory>

#include "platform/thread/Event.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // only a failing test waits this long

// An owner whose entry waits for the stop request and reports what it saw.
struct Owner {
    CWorkerThread thread;
    // Starts true, so a false value proves that Run saw a cleared stop event.
    bool stopRequestedAtStart = true;
    uint32_t runs = 0;

    CEvent running;

    uint32_t Run() {
        stopRequestedAtStart = thread.StopRequested();
        running.Set();
        thread.StopEvent().Wait(kPatience);
        // The first run returns 41 and the second 42, so each Start runs the entry afresh and
        // ExitCode reports the latest run.
        return 40 + ++runs;
    }
};

TEST(WorkerThreadTest, RunsTheEntryUntilStopAndKeepsItsExitCode) {
    Owner owner;
    EXPECT_TRUE(owner.thread.StopRequested()) << "the stop event starts signalled";
    for (int32_t expected : {41, 42}) {
        // Cleared before each Start, so the wait below cannot pass on the previous run's signal.
        owner.running.Reset();
        owner.thread.Start(&owner, &Owner::Run);
        ASSERT_TRUE(owner.running.Wait(kPatience));
        EXPECT_TRUE(owner.thread.IsStarted());
        EXPECT_NE(owner.thread.ThreadId(), 0u);
        // The entry must run on a thread other than the test's own.
        EXPECT_NE(owner.thread.ThreadId(), static_cast<uint32_t>(::gettid()));
        owner.thread.Stop();
        EXPECT_FALSE(owner.stopRequestedAtStart) << "Start resets the stop event";
        EXPECT_EQ(owner.thread.ExitCode(), expected);
        EXPECT_FALSE(owner.thread.IsStarted());
        EXPECT_TRUE(owner.thread.StopRequested());
    }
}

TEST(WorkerThreadTest, StopWithoutAThreadIsHarmless) {
    CWorkerThread thread;
    thread.Stop();
    thread.Stop();
    EXPECT_EQ(thread.ExitCode(), 0);
    EXPECT_FALSE(thread.IsStarted());

    thread.Start([] { return 5u; });
    thread.Stop();
    thread.Stop();
    // The second Stop leaves the finished run's exit code of 5 in place.
    EXPECT_EQ(thread.ExitCode(), 5);
}

TEST(WorkerThreadTest, StartWhileRunningStopsTheFirstThread) {
    CWorkerThread thread;
    CEvent firstEnded;
    thread.Start([&] {
        thread.StopEvent().Wait(kPatience);
        firstEnded.Set();
        return 1u;
    });
    thread.Start([&] {
        thread.StopEvent().Wait(kPatience);
        return 2u;
    });
    // The second Start returned only after the first entry had ended, and it cleared the stop
    // event for the new entry.
    EXPECT_TRUE(firstEnded.IsSet());
    EXPECT_EQ(thread.ExitCode(), 1);
    EXPECT_FALSE(thread.StopRequested());
    thread.Stop();
    EXPECT_EQ(thread.ExitCode(), 2);
}

TEST(WorkerThreadTest, DestructorStopsTheThread) {
    CEvent ended;
    {
        CWorkerThread thread;
        thread.Start([&] {
            thread.StopEvent().Wait(kPatience);
            ended.Set();
            return 0u;
        });
    }
    EXPECT_TRUE(ended.IsSet());
}

TEST(WorkerThreadTest, ThreadThatIgnoresTheStopIsAbandonedAndMayFinishLater) {
    // The thread's state lives in shared objects, as it outlives its CWorkerThread.
    const auto release = std::make_shared<CEvent>();
    const auto finished = std::make_shared<CEvent>();
    {
        CWorkerThread thread;
        thread.Start([release, finished] {
            release->Wait(kPatience);
            finished->Set();
            return 3u;
        });
        // The 10 ms run out while the entry still waits on `release`, so the thread is given up.
        thread.Stop(10ms);
        EXPECT_EQ(thread.ExitCode(), CWorkerThread::kAbandonedExitCode);
        EXPECT_FALSE(thread.IsStarted());
        thread.Stop();  // nothing left to wait for
        EXPECT_EQ(thread.ExitCode(), CWorkerThread::kAbandonedExitCode);
    }
    // The entry outlives its CWorkerThread and finishes on its own once released.
    release->Set();
    EXPECT_TRUE(finished->Wait(kPatience));
}

}  // namespace
