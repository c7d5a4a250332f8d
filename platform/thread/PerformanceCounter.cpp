/*
 * Keeps the installed clock in an atomic pointer and falls back to a static system clock while
 * that pointer is null. The counter and Sleep both go through CurrentClock.
 */
#include "platform/thread/PerformanceCounter.h"

#include <chrono>
#include <thread>

namespace {

// Now is in nanoseconds, so one tick is one nanosecond.
constexpr int64_t kTicksPerSecond = 1000000000;

CSystemClock g_systemClock;
std::atomic<IClock*> g_clock{nullptr};

}  // namespace

int64_t CSystemClock::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CSystemClock::SleepFor(int64_t ns) {
    if (ns > 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    }
}

IClock& CurrentClock() {
    IClock* clock = g_clock.load();
    return clock != nullptr ? *clock : g_systemClock;
}

void InstallClock(IClock* clock) {
    g_clock.store(clock);
}

bool QueryPerformanceCounter(int64_t* count) {
    *count = CurrentClock().Now();
    return true;
}

bool QueryPerformanceFrequency(int64_t* frequency) {
    *frequency = kTicksPerSecond;
    return true;
}

void Sleep(uint32_t milliseconds) {
    // The value is widened before multiplying: 5000 ms gives 5,000,000,000 ns, more than 32 bits
    // hold.
    CurrentClock().SleepFor(static_cast<int64_t>(milliseconds) * 1000000);
}
