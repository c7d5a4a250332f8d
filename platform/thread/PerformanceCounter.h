#pragma once

// The high-resolution performance counter, a sleep, and the clock behind both. The clock
// can be replaced: the simulated USB bus and the tests run on a virtual clock that only
// moves when something waits, so time-outs pass instantly and always the same way.

#include <atomic>
#include <cstdint>

//! A source of monotonic time in nanoseconds.
class IClock {
  public:
    virtual ~IClock() = default;
    //! Nanoseconds since an arbitrary start.
    virtual int64_t Now() = 0;
    //! Waits `ns` nanoseconds (a virtual clock moves on by that much instead).
    virtual void SleepFor(int64_t ns) = 0;
    //! Time that an operation takes without waiting: nothing on a real clock, a virtual
    //! clock moves on.
    virtual void Spend(int64_t ns) = 0;
};

//! The system's steady clock.
class CSystemClock final : public IClock {
  public:
    int64_t Now() override;
    void SleepFor(int64_t ns) override;
    void Spend(int64_t) override {}
};

//! A clock that moves only when told to; thread-safe.
class CVirtualClock final : public IClock {
  public:
    int64_t Now() override { return m_now.load(); }
    void SleepFor(int64_t ns) override { Advance(ns); }
    void Spend(int64_t ns) override { Advance(ns); }
    void Advance(int64_t ns) {
        if (ns > 0) {
            m_now.fetch_add(ns);
        }
    }

  private:
    std::atomic<int64_t> m_now{0};
};

//! The clock in use: the system clock unless one was installed.
IClock& CurrentClock();
//! Installs `clock` for the whole process (null puts the system clock back). The caller
//! keeps it alive while it is installed.
void InstallClock(IClock* clock);

//! Installs a clock for the life of the object.
class CScopedClock {
  public:
    explicit CScopedClock(IClock* clock) { InstallClock(clock); }
    ~CScopedClock() { InstallClock(nullptr); }
    CScopedClock(const CScopedClock&) = delete;
    CScopedClock& operator=(const CScopedClock&) = delete;
};

//! Counter ticks of the current clock; always succeeds (returns true).
bool QueryPerformanceCounter(int64_t* count);
//! Ticks per second of the counter.
bool QueryPerformanceFrequency(int64_t* frequency);
//! Waits `milliseconds` on the current clock.
void Sleep(uint32_t milliseconds);
