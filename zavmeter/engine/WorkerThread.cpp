#include "zavmeter/engine/WorkerThread.h"

#include <unistd.h>
#include <condition_variable>
#include <mutex>

// What the thread and its CWorkerThread share. The thread holds its own reference, so an
// abandoned thread can still finish and record its end after the CWorkerThread is gone.
struct CWorkerThread::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool finished = false;
    uint32_t threadId = 0;
    int32_t exitCode = 0;
    std::shared_ptr<CEvent> stop;         // the thread's own stop event
    std::mutex section;                   // held by a running UnlessAbandoned section
    bool abandoned = false;               // under `section`
    std::shared_ptr<Shared> predecessor;  // an abandoned thread to wait for, or null
};

namespace {

constexpr auto kPredecessorPoll = std::chrono::milliseconds(20);

}  // namespace

CWorkerThread::Shared*& CWorkerThread::Current() {
    thread_local Shared* current = nullptr;
    return current;
}

const CEvent& CWorkerThread::OwnStopEvent() {
    static const CEvent never;
    const Shared* current = Current();
    return current != nullptr ? *current->stop : never;
}

bool CWorkerThread::UnlessAbandoned(const std::function<void()>& section) {
    Shared* current = Current();
    if (current == nullptr) {
        section();
        return true;
    }
    std::lock_guard lock(current->section);
    if (current->abandoned) {
        return false;
    }
    section();
    return true;
}

void CWorkerThread::ThreadProcedure(const std::shared_ptr<Shared>& shared,
                                    const std::function<uint32_t()>& entry) {
    Current() = shared.get();
    {
        std::lock_guard lock(shared->mutex);
        shared->threadId = static_cast<uint32_t>(::gettid());
        shared->started = true;
    }
    shared->cv.notify_all();
    bool go = true;
    if (const std::shared_ptr<Shared>& predecessor = shared->predecessor) {
        // An abandoned thread of the same owner may still hold what this one is about to
        // take (a device, say): its end is awaited, as long as no stop comes first.
        std::unique_lock lock(predecessor->mutex);
        while (!predecessor->finished && (go = !shared->stop->IsSet())) {
            predecessor->cv.wait_for(lock, kPredecessorPoll);
        }
    }
    const auto exitCode = go ? static_cast<int32_t>(entry()) : 0;
    {
        std::lock_guard lock(shared->mutex);
        shared->exitCode = exitCode;
        shared->finished = true;
    }
    shared->cv.notify_all();
    Current() = nullptr;
}

CWorkerThread::CWorkerThread()
    : m_pOwner(nullptr),
      m_nThreadId(0),
      m_nExitCode(0),
      m_pStopEvent(std::make_shared<CEvent>(true)) {}

CWorkerThread::~CWorkerThread() {
    Stop();
}

void CWorkerThread::StartThread(std::function<uint32_t()> entry) {
    Stop();  // a thread still in place is ended first
    m_pfnEntry = std::move(entry);
    m_pStopEvent = std::make_shared<CEvent>();
    m_pShared = std::make_shared<Shared>();
    m_pShared->stop = m_pStopEvent;
    m_pShared->predecessor = std::move(m_pAbandoned);
    // The thread gets its own copies of the shared state and the entry, so that nothing it
    // uses lives in this object.
    m_hThread = std::make_unique<std::thread>(
        [shared = m_pShared, entry = m_pfnEntry] { ThreadProcedure(shared, entry); });
    std::unique_lock lock(m_pShared->mutex);
    m_pShared->cv.wait(lock, [this] { return m_pShared->started; });
    m_nThreadId = m_pShared->threadId;
}

void CWorkerThread::Stop(std::chrono::milliseconds timeout) {
    m_pStopEvent->Set();
    if (!m_hThread) {
        return;
    }
    bool finished = false;
    {
        std::unique_lock lock(m_pShared->mutex);
        finished = m_pShared->cv.wait_for(lock, timeout, [this] { return m_pShared->finished; });
    }
    if (finished) {
        m_hThread->join();
        m_nExitCode = m_pShared->exitCode;
        // Stopped while it still waited for an abandoned predecessor: the next thread
        // waits for that one in its turn.
        m_pAbandoned = std::move(m_pShared->predecessor);
    } else {
        // A thread cannot be killed safely here: it would leave its locks and the heap in
        // whatever state it had. It is left to finish on its own and no longer waited for;
        // a section it is running is, so that nothing it does outlives this call.
        m_hThread->detach();
        {
            const std::lock_guard lock(m_pShared->section);
            m_pShared->abandoned = true;
        }
        m_nExitCode = kAbandonedExitCode;
        m_pAbandoned = m_pShared;
    }
    m_hThread.reset();
    m_pShared.reset();
}
