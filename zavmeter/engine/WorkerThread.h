#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/thread/Event.h"

//! A thread that runs one member function of its owner, with a stop event that the body polls.
//! Start and Stop are called from one controlling thread at a time.
//!
//! Each started thread has a stop event of its own, so a thread that Stop had to abandon
//! keeps seeing its stop even after the next Start. What the body does to its owner's state
//! after a call that may block goes through UnlessAbandoned: once Stop has abandoned the
//! thread, it runs no such section any more. And a thread started after an abandoned one runs its
//! entry only once the abandoned one has ended, so the two never work side by side.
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
    void RequestStop() { m_pStopEvent->Set(); }
    //! Sets the stop event and waits at most `timeout` for the thread. A thread that does not
    //! end in time is abandoned with exit code -1 (see the source for why it is not killed).
    //! With no thread (never started, or already stopped) it only sets the event. An
    //! abandoned thread's running UnlessAbandoned section is waited for, however long it takes.
    void Stop(std::chrono::milliseconds timeout = kStopTimeout);

    //! The stop event of the thread started last (for the controlling thread; a body reads
    //! its own through OwnStopEvent).
    bool StopRequested() const { return m_pStopEvent->IsSet(); }
    const CEvent& StopEvent() const { return *m_pStopEvent; }

    //! On a worker thread: its own stop event. On any other thread: an event never set.
    static const CEvent& OwnStopEvent();
    //! On a worker thread: runs `section` unless Stop has abandoned the thread; true when it
    //! ran. A Stop that abandons the thread waits for a running section to end, so nothing
    //! in a section happens after that Stop has returned. Sections must be short and must
    //! not wait for the thread that calls Stop. On any other thread it just runs `section`.
    static bool UnlessAbandoned(const std::function<void()>& section);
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
    //! The shared state of the worker thread that calls it; null on other threads.
    static Shared*& Current();

    void* m_pOwner;
    std::function<uint32_t()> m_pfnEntry;
    std::unique_ptr<std::thread> m_hThread;
    uint32_t m_nThreadId;
    int32_t m_nExitCode;
    std::shared_ptr<CEvent> m_pStopEvent;  // the current thread's; shared with the thread
    std::shared_ptr<Shared> m_pShared;     // completion state, outlives an abandoned thread
    std::shared_ptr<Shared> m_pAbandoned;  // the last thread that Stop abandoned
};
