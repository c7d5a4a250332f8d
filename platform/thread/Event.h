#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

//! A manual-reset event: stays signalled from Set until Reset, wakes every waiter.
//! Besides waiting on it, a thread can poll(2) its descriptor (PollFd) together with others,
//! so that a blocking read of a pipe or a socket ends as soon as the event is set.
class CEvent {
  public:
    explicit CEvent(bool signalled = false) : m_bSignalled(signalled) {}
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    ~CEvent();

    void Set();
    void Reset();
    //! Polls the event (a wait with zero time-out).
    bool IsSet() const {
        std::lock_guard lock(m_mutex);
        return m_bSignalled;
    }
    //! Waits at most `timeout`; true when the event is signalled.
    bool Wait(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_bSignalled; });
    }
    //! A descriptor that poll(2) reports readable (POLLIN) exactly while the event is
    //! signalled; made on first use and owned by the event. -1 when the system has none to
    //! give (then only Wait and IsSet work).
    int PollFd() const;

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_bSignalled;
    mutable int m_fd = -1;  // eventfd holding 1 while signalled, 0 otherwise
};

//! Waits until either event is signalled or `timeout` has passed (a negative timeout waits
//! for ever). Returns the event that was found signalled, `first` when both are, or nullptr
//! on time-out.
const CEvent* WaitForAny(const CEvent& first, const CEvent& second,
                         std::chrono::milliseconds timeout);
