#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

//! A manual-reset event: stays signalled from Set until Reset, wakes every waiter.
class CEvent {
  public:
    explicit CEvent(bool signalled = false) : m_bSignalled(signalled) {}
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set() {
        {
            std::lock_guard lock(m_mutex);
            m_bSignalled = true;
        }
        m_cv.notify_all();
    }
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_bSignalled = false;
    }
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

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_bSignalled;
};
