/*
 * Checks that an event's descriptor tracks its state, and that WaitForAny names the right event,
 * times out, and wakes from an unbounded poll.
 */
#include "platform/thread/Event.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // only a failing test waits this long

bool Readable(const CEvent& event) {
    pollfd p{event.PollFd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(EventTest, DescriptorIsReadableExactlyWhileSignalled) {
    // Its eventfd is first made inside Readable and already holds 1.
    CEvent initiallySet(true);
    EXPECT_TRUE(Readable(initiallySet)) << "made while signalled";

    CEvent event;
    EXPECT_FALSE(Readable(event));
    event.Set();
    event.Set();  // twice: still one reset clears it
    EXPECT_TRUE(Readable(event));
    event.Reset();
    EXPECT_FALSE(Readable(event));
    event.Reset();
    EXPECT_FALSE(Readable(event));
    event.Set();
    EXPECT_TRUE(Readable(event));
    EXPECT_TRUE(event.IsSet());
}

TEST(EventTest, WaitForAnyNamesTheSignalledEventOrTimesOut) {
    CEvent a;
    CEvent b;
    // 0 ms leaves no time, so the loop returns before polling; 20 ms goes through one bounded
    // poll.
    EXPECT_EQ(WaitForAny(a, b, 0ms), nullptr);
    EXPECT_EQ(WaitForAny(a, b, 20ms), nullptr);
    b.Set();
    EXPECT_EQ(WaitForAny(a, b, kPatience), &b);
    a.Set();
    EXPECT_EQ(WaitForAny(a, b, kPatience), &a) << "the first when both are set";
}

TEST(EventTest, SetWakesAThreadWaitingForAnyWithoutTimeOut) {
    CEvent a;
    CEvent b;
    const CEvent* woken = nullptr;
    // A negative time-out blocks in poll with no limit, so only Set's write to b's descriptor can
    // wake it.
    std::thread waiter([&] { woken = WaitForAny(a, b, -1ms); });
    std::this_thread::sleep_for(10ms);  // most likely already inside poll
    b.Set();
    waiter.join();
    EXPECT_EQ(woken, &b);
}

}  // namespace
