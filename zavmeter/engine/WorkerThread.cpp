#include "WorkerThread.h"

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
};

void CWorkerThread::ThreadProcedure(const std::shared_ptr<Shared>& shared,
                                    const std::function<uint32_t()>& entry) {
    {
        std::lock_guard lock(shared->mutex);
        shared->threadId = static_cast<uint32_t>(::gettid());
        shared->started = true;
    }
    shared->cv.notify_all();
    const auto exitCode = static_cast<int32_t>(entry());
    {
        std::lock_guard lock(shared->mutex);
        shared->exitCode = exitCode;
        shared->finished = true;
    }
    shared->cv.notify_all();
}

CWorkerThread::CWorkerThread()
    : m_pOwner(nullptr), m_nThreadId(0), m_nExitCode(0), m_hStopEvent(true) {}

CWorkerThread::~CWorkerThread() {
    Stop();
}

void CWorkerThread::StartThread(std::function<uint32_t()> entry) {
    Stop();  // a thread still in place is ended first
    m_pfnEntry = std::move(entry);
    m_hStopEvent.Reset();
    m_pShared = std::make_shared<Shared>();
    // The thread gets its own copies of the shared state and the entry, so that nothing it
    // uses lives in this object.
    m_hThread = std::make_unique<std::thread>(
        [shared = m_pShared, entry = m_pfnEntry] { ThreadProcedure(shared, entry); });
    std::unique_lock lock(m_pShared->mutex);
    m_pShared->cv.wait(lock, [this] { return m_pShared->started; });
    m_nThreadId = m_pShared->threadId;
}

void CWorkerThread::Stop(std::chrono::milliseconds timeout) {
    m_hStopEvent.Set();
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
    } else {
        // A thread cannot be killed safely here: it would leave its locks and the heap in
        // whatever state it had. It is left to finish on its own and no longer waited for.
        m_hThread->detach();
        m_nExitCode = kAbandonedExitCode;
    }
    m_hThread.reset();
    m_pShared.reset();
}
