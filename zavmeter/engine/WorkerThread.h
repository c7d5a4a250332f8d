#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "Event.h"

//! A thread that runs one member function of its owner, with a stop event that the body polls.
//! Start and Stop are called from one controlling thread at a time.
class CWorkerThread {
  public:
    static constexpr auto kStopTimeout = std::chrono::milliseconds(2000);
    static constexpr int32_t kAbandonedExitCode = -1;

    //! No thread; the stop event starts signalled.
    CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;
    //! Stop.
    ~CWorkerThread();

    //! Resets the stop event and starts a thread that runs (owner->*entry)() and keeps its
    //! result as the exit code. A thread still in place is stopped first. Returns once the
    //! thread runs, with ThreadId() filled in.
    template <class Owner>
    void Start(Owner* owner, uint32_t (Owner::*entry)()) {
        StartThread([owner, entry] { return (owner->*entry)(); });
        m_pOwner = owner;
    }
    //! Starts a thread on any callable body (tests and tools supply their own).
    void Start(std::function<uint32_t()> entry) {
        StartThread(std::move(entry));
        m_pOwner = nullptr;
    }

    //! Sets the stop event without waiting.
    void RequestStop() { m_hStopEvent.Set(); }
    //! Sets the stop event and waits at most `timeout` for the thread. A thread that does not
    //! end in time is abandoned with exit code -1 (see the source for why it is not killed).
    //! With no thread (never started, or already stopped) it only sets the event.
    void Stop(std::chrono::milliseconds timeout = kStopTimeout);

    bool StopRequested() const { return m_hStopEvent.IsSet(); }
    const CEvent& StopEvent() const { return m_hStopEvent; }
    bool IsStarted() const { return m_hThread != nullptr; }
    //! The entry's result of the last stopped thread; -1 when it was abandoned; 0 before.
    int32_t ExitCode() const { return m_nExitCode; }
    //! The system's id of the last started thread.
    uint32_t ThreadId() const { return m_nThreadId; }

  private:
    struct Shared;
    void StartThread(std::function<uint32_t()> entry);
    static void ThreadProcedure(const std::shared_ptr<Shared>& shared,
                                const std::function<uint32_t()>& entry);

    void* m_pOwner;
    std::function<uint32_t()> m_pfnEntry;
    std::unique_ptr<std::thread> m_hThread;
    uint32_t m_nThreadId;
    int32_t m_nExitCode;
    CEvent m_hStopEvent;
    std::shared_ptr<Shared> m_pShared;  // completion state, outlives an abandoned thread
};
