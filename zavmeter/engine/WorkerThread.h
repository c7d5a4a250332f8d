#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "Event.h"

//! A thread that runs one member function of its owner, with a stop event that the body polls.
class CWorkerThread {
public:
    static constexpr auto kStopTimeout = std::chrono::milliseconds(2000);
    static constexpr int32_t kAbandonedExitCode = -1;

    CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;
    ~CWorkerThread();

    template <class Owner>
    void Start(Owner* owner, uint32_t (Owner::*entry)()) {
        m_pOwner = owner;
        StartThread([owner, entry] { return (owner->*entry)(); });
    }
    //! Starts a thread on any callable body (tests and tools supply their own).
    void Start(std::function<uint32_t()> entry) {
        m_pOwner = nullptr;
        StartThread(std::move(entry));
    }

    //! Sets the stop event without waiting.
    void RequestStop() { m_hStopEvent.Set(); }
    //! Sets the stop event and waits at most 2000 ms for the thread. A thread that does not
    //! end in time is abandoned with exit code -1 (see the source for why it is not killed).
    void Stop();

    bool StopRequested() const { return m_hStopEvent.IsSet(); }
    const CEvent& StopEvent() const { return m_hStopEvent; }
    bool IsStarted() const { return m_hThread != nullptr; }
    int32_t ExitCode() const { return m_nExitCode; }
    uint32_t ThreadId() const { return m_nThreadId; }

private:
    struct Shared;
    void StartThread(std::function<uint32_t()> entry);

    void* m_pOwner;
    std::function<uint32_t()> m_pfnEntry;
    std::unique_ptr<std::thread> m_hThread;
    uint32_t m_nThreadId;
    int32_t m_nExitCode;
    CEvent m_hStopEvent;
    std::shared_ptr<Shared> m_pShared;  // completion state, outlives an abandoned thread
};
