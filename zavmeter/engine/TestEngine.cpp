#include "zavmeter/engine/TestEngine.h"

#include <cmath>
#include <cstdio>
#include <span>
#include <type_traits>

#include "platform/thread/ThreadPriority.h"
#include "zavmeter/engine/ForkJoin.h"

using zav::engine::CForkJoinFunction;
using zav::engine::ForkJoin;
using zav::statistics::ActiveTestKernels;

// The task runtime (and ForkJoin) is not built with ThreadSanitizer, so the sanitizer
// cannot see how it hands each test group to a worker and back. RunBlock marks those
// hand-overs itself.
#if defined(__SANITIZE_THREAD__)
#define ZAV_TSAN_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZAV_TSAN_ANNOTATE 1
#endif
#endif

#if defined(ZAV_TSAN_ANNOTATE)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace {

// Everything written before HandOver(x) on one thread is visible after TakeOver(x) on another.
void HandOver([[maybe_unused]] const void* group) {
#if defined(ZAV_TSAN_ANNOTATE)
    __tsan_release(const_cast<void*>(group));
#endif
}

void TakeOver([[maybe_unused]] const void* group) {
#if defined(ZAV_TSAN_ANNOTATE)
    __tsan_acquire(const_cast<void*>(group));
#endif
}

// Runs a test group, or group A's counting helper, where the runtime put it; what it reads and
// writes was handed over before and is handed back when it returns.
template <class Task>
void RunHandedOver(const void* context) {
    TakeOver(context);
    (*static_cast<const Task*>(context))();
    HandOver(context);
}

template <class Task>
CForkJoinFunction ForkJoinFunction(const Task& task) {
    return {&RunHandedOver<Task>, &task};
}

// Group A's counting helper (CBias::SetRunAlongside).
void EngineRunAlongside(void (*helper)(const void* context), void (*main)(const void* context),
                        const void* context) {
    const auto helperTask = [helper, context] { helper(context); };
    HandOver(&helperTask);
    ForkJoin(ForkJoinFunction(helperTask), {main, context});
    TakeOver(&helperTask);
}

}  // namespace

CTestEngine::CTestEngine()
    : m_hPipe(-1),
      m_hWnd(nullptr),
      m_fnTickCount(&GetTickCount),
      m_pKernels(&ActiveTestKernels()),
      m_dwLastTick(0),
      m_dwNowTick(0),
      m_dThroughputFactor(10.0),
      m_dThroughput(0.0),
      m_nThroughputCount(0),
      m_dTestedFactor(10.0),
      m_dTestedFraction(0.0),
      m_nTestedCount(0),
      m_nGeneration(0),
      m_tStart(0) {
    m_bias.SetRunAlongside(&EngineRunAlongside);
}

CTestEngine::~CTestEngine() {
    Stop();
}

void CTestEngine::Start(std::function<uint32_t()> producer) {
    Stop();
    m_bSourceEnded = false;
    m_strFailure.clear();
    m_strRunId.clear();
    m_producer.Start(std::move(producer));
}

void CTestEngine::Stop() {
    StopConsumer();
    m_producer.Stop();
    // A producer that was still opening the ring when the stop began may have started a
    // consumer after the first StopConsumer; it has ended now, so this one is the last.
    StopConsumer();
    m_pRing.reset();
    m_strDeviceId.clear();
}

void CTestEngine::StopConsumer() {
    std::lock_guard guard(m_consumerMutex);
    m_consumer.RequestStop();
    {
        // Taking the lock orders this wake-up after a consumer that is about to wait has
        // started waiting, so it cannot be lost.
        std::lock_guard lock(m_sendMutex);
        m_sendCv.notify_all();
    }
    m_consumer.Stop();
}

void CTestEngine::ResetRun() {
    CWorkerThread::UnlessAbandoned([this] { ResetTests(); });
}

void CTestEngine::ResetTests() {
    for (const zav::statistics::STestInfo& row : zav::statistics::kTests) {
        VisitTest(row.test, [](auto& test) { test.Reset(); });
    }
    m_nThroughputCount = 0;
    m_dThroughput.store(0.0, std::memory_order_relaxed);
    m_dTestedFraction.store(0.0, std::memory_order_relaxed);
    m_nTestedCount = 0;
    m_dwLastTick = m_fnTickCount();
}

bool CTestEngine::Attach(const std::string& deviceId, int generation, uint32_t chunkBytes) {
    return CWorkerThread::UnlessAbandoned([&] {
        m_strDeviceId = deviceId;
        m_strRunId = deviceId;
        m_nGeneration = generation;
        OpenRing(chunkBytes);
    });
}

bool CTestEngine::Deliver(const void* chunk, uint32_t& n) {
    // The ring lives until Stop, which never frees it while this section runs.
    return CWorkerThread::UnlessAbandoned([&] {
        UpdateFigures(m_pRing->ChunkBytes(), n);
        m_pRing->Put(chunk);
    });
}

void CTestEngine::OpenRing(uint32_t chunkBytes) {
    m_pRing = std::make_shared<CSampleRing>(chunkBytes);
    std::lock_guard guard(m_consumerMutex);
    m_consumer.Start(this, &CTestEngine::ConsumerThread);
}

double CTestEngine::Smooth(double current, double figure, double factor, int32_t& count) {
    // The first three figures of a run set the value outright, later ones move it a
    // factor-th of the way.
    if (count < 3) {
        current = figure;
        ++count;
    }
    return current + (figure - current) / factor;
}

void CTestEngine::UpdateFigures(uint32_t chunkBytes, uint32_t& n) {
    m_dwNowTick = m_fnTickCount();
    n += 1;
    const double elapsed = static_cast<double>(m_dwNowTick - m_dwLastTick);
    if (!(elapsed > 950.0)) {
        return;
    }
    if (std::fabs(elapsed) < 5000.0) {  // after a longer stall the interval says nothing
        const double x = chunkBytes * 8000.0 * n / elapsed;
        m_dThroughput.store(Smooth(m_dThroughput.load(std::memory_order_relaxed), x,
                                   m_dThroughputFactor, m_nThroughputCount),
                            std::memory_order_relaxed);
    }
    m_dwLastTick = m_dwNowTick;
    n = 0;
    const double y = 1.0 - (m_pRing ? m_pRing->TakeOverrunRatio() : 0.0);
    m_dTestedFraction.store(Smooth(m_dTestedFraction.load(std::memory_order_relaxed), y,
                                   m_dTestedFactor, m_nTestedCount),
                            std::memory_order_relaxed);
}

void CTestEngine::NotifySourceFailed() {
    // An abandoned producer's run has been stopped long since: a notice now could only end
    // a later run.
    CWorkerThread::UnlessAbandoned([this] {
        m_bSourceEnded = true;
        if (m_hWnd != nullptr) {
            m_hWnd->PostEngineMessage(WM_SOURCE_FAILED);
        }
    });
}

void CTestEngine::ReportSourceFailure(const char* message, const std::string& cause) {
    const std::string text = cause.empty() ? message : message + cause;
    const bool shown = CWorkerThread::UnlessAbandoned([&] {
        m_strFailure = text;
        std::string said(message);
        said.erase(said.find_last_not_of('\n') + 1);
        std::fprintf(stderr, "ZAVmeter: %s%s%s\n", said.c_str(), cause.empty() ? "" : " ",
                     cause.c_str());
    });
    if (shown && m_hWnd != nullptr && !ProducerStopRequested()) {
        // Not in a section: it waits for the user. A stop ends the wait at once, so Stop
        // never abandons a producer here.
        m_hWnd->ShowMessageBox(text, CWorkerThread::OwnStopEvent());
    }
    NotifySourceFailed();
}

int CTestEngine::GenerationFromId(const std::string& id) {
    // The fourth character as a signed byte: the terminator of a three-character id, and
    // every byte from 0x80 up, count as below '2'. A shorter id (no device library gives
    // one) is taken as generation 1 as well.
    const auto c = static_cast<signed char>(id.size() > 3 ? id[3] : '\0');
    if (c < '2') {
        return 1;
    }
    if (c <= '3') {
        return 2;
    }
    if (c <= '6') {
        return 3;
    }
    return 4;
}

bool CTestEngine::UpdateDue(uint32_t& last, uint32_t now) {
    // Modulo 2^32 and signed, so that the wrap of the tick count is a step like any other.
    const auto elapsed = static_cast<int32_t>(now - last);
    if (elapsed < 1000) {
        return false;
    }
    last = elapsed >= 2000 ? now : last + 1000;
    return true;
}

uint32_t CTestEngine::ConsumerThread() {
    m_tStart = static_cast<int64_t>(std::time(nullptr));
    uint32_t last = m_fnTickCount();
    SetCurrentThreadPriority(ThreadPriority::BelowNormal);  // a refusal is no error
    const uint32_t words = WordsPerBlock(m_nGeneration);
    const CEvent& stop = CWorkerThread::OwnStopEvent();
    if (stop.IsSet()) {
        return 0;
    }
    // The consumer is started and stopped while the ring is in place: its own reference
    // keeps it for the unlikely case of a consumer that Stop had to abandon.
    const std::shared_ptr<CSampleRing> ring = m_pRing;
    const auto refreshWhenDue = [&] {
        if (UpdateDue(last, m_fnTickCount())) {
            SendUpdateDisplay();
        }
    };
    // A source that pauses after its first chunk (a burst, then a writer that keeps the pipe
    // open) still gets its refresh on the one-second grid: the results rest while the ring
    // is empty. Before the first chunk there is nothing to show yet.
    bool tested = false;
    const auto refreshWhileIdle = [&] {
        if (tested) {
            refreshWhenDue();
        }
    };
    do {
        const uint32_t* chunk = ring->Next(stop, refreshWhileIdle);
        if (chunk == nullptr || !CWorkerThread::UnlessAbandoned([&] { RunBlock(words, chunk); })) {
            return 0;
        }
        tested = true;
        refreshWhenDue();
    } while (!stop.IsSet());
    return 0;
}

void CTestEngine::RunBlock(uint32_t n, const uint32_t* words) {
    const std::span<const uint32_t> block(words, n);
    const CTestKernels& kernels = *m_pKernels;
    const auto group = [block, &kernels](auto& test) {
        return [&test, block, &kernels] { kernels.AddWords(test, block); };
    };
    const auto groupA = group(m_bias);
    const auto groupB = group(m_oqso);
    const auto groupC = group(m_serial);
    const auto groupD = group(m_entropy);
    const CForkJoinFunction functions[] = {ForkJoinFunction(groupD), ForkJoinFunction(groupB),
                                           ForkJoinFunction(groupA), ForkJoinFunction(groupC)};
    static_assert(std::extent_v<decltype(functions)> == zav::statistics::kTestCount,
                  "one function of the fork-join call for each test group");
    for (const CForkJoinFunction& f : functions) {
        HandOver(f.context);
    }
    // Group D runs on the consumer thread, which then also runs whatever of the others no
    // worker took. OQSO, the longest group, goes first to a worker, which takes balance and
    // autocorrelation after it; the consumer takes the serial test after entropy and then
    // helps with group A's counting, so that both cores finish together.
    ForkJoin(functions[0], functions[1], functions[2], functions[3]);
    for (const CForkJoinFunction& f : functions) {
        TakeOver(f.context);
    }
}

bool CTestEngine::SendUpdateDisplay() {
    if (m_hWnd == nullptr) {
        return false;
    }
    const CEvent& stop = CWorkerThread::OwnStopEvent();
    {
        std::lock_guard lock(m_sendMutex);
        m_bUpdatePending = true;
    }
    m_hWnd->PostEngineMessage(WM_UPDATE_DISPLAY);
    std::unique_lock lock(m_sendMutex);
    m_sendCv.wait(lock, [this, &stop] { return !m_bUpdatePending || stop.IsSet(); });
    const bool handled = !m_bUpdatePending;
    m_bUpdatePending = false;  // a stop withdraws an update that the window has not run
    return handled;
}

bool CTestEngine::DispatchUpdateDisplay(const std::function<void()>& refresh) {
    std::unique_lock lock(m_sendMutex);
    if (!m_bUpdatePending) {
        return false;
    }
    refresh();  // under the lock: the consumer waits, so no test group runs meanwhile
    m_bUpdatePending = false;
    m_sendCv.notify_all();
    return true;
}
