#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread/TickCount.h"
#include "zavmeter/engine/EngineWindow.h"
#include "zavmeter/engine/SampleRing.h"
#include "zavmeter/engine/WorkerThread.h"
#include "zavmeter/statistics/Bias.h"
#include "zavmeter/statistics/Entropy.h"
#include "zavmeter/statistics/OQSO.h"
#include "zavmeter/statistics/Serial.h"
#include "zavmeter/statistics/TestGroups.h"
#include "zavmeter/statistics/TestKernels.h"

//! The test engine: one run's producer and consumer threads, the ring between them and the
//! four test objects, whose results the display reads.
class CTestEngine {
  public:
    CTestEngine();
    CTestEngine(const CTestEngine&) = delete;
    CTestEngine& operator=(const CTestEngine&) = delete;
    ~CTestEngine();

    //! Starts a run (a run still in place is stopped first) whose producer thread runs
    //! `producer`: the meter's device or pipe source (zav::sources::Start), or a test's or a
    //! tool's own. A producer resets the run (ResetRun), opens its source, then names it and opens
    //! the ring (Attach, which starts the consumer), fills it (Deliver) until
    //! ProducerStopRequested() and, when its source fails or ends, reports it
    //! (ReportSourceFailure with a message, or NotifySourceFailed). After a call that may
    //! block, the producer touches the engine only through these functions: a producer that
    //! Stop abandoned then never reaches the engine again, however late its call returns.
    void Start(std::function<uint32_t()> producer);
    //! Ends the run: consumer, then producer, each given at most 2000 ms; frees the ring and
    //! empties m_strDeviceId. Results, m_nGeneration, m_tStart and the smoothed figures keep
    //! their values. Harmless when idle or called twice. Not from inside a refresh.
    //! A producer still inside a device call after its 2000 ms is left to finish that call
    //! on its own; it changes nothing of the engine afterwards, and the next run's producer
    //! waits for it to end before it opens the device.
    void Stop();

    //! The consumer's entry function: takes chunk after chunk and runs the test groups.
    uint32_t ConsumerThread();
    //! Runs the four test groups over n words, group D on the calling thread and the others
    //! where the task runtime puts them, each test fed the whole block in place through
    //! m_pKernels.
    void RunBlock(uint32_t n, const uint32_t* words);
    //! Calls f with the test object of `test`.
    template <class F>
    void VisitTest(zav::statistics::ETest test, F&& f);

    // --- for producers (on the producer's thread) --------------------------------------
    //! Start of a run: resets the tests and the smoothed figures.
    void ResetRun();
    //! The source is open: sets m_strDeviceId and m_nGeneration and opens the ring of
    //! `chunkBytes` (OpenRing). False when Stop has abandoned the producer.
    bool Attach(const std::string& deviceId, int generation, uint32_t chunkBytes);
    //! Creates the ring of the given chunk size and starts the consumer; once per run.
    void OpenRing(uint32_t chunkBytes);
    //! One chunk obtained: UpdateFigures, then the chunk into the ring. False when Stop has
    //! abandoned the producer: the chunk is dropped.
    bool Deliver(const void* chunk, uint32_t& n);
    //! One chunk obtained: counts it in n and, about once a second, updates the throughput
    //! and tested-fraction figures (n is reset when a figure interval ends).
    void UpdateFigures(uint32_t chunkBytes, uint32_t& n);
    //! Whether the calling producer's run has been asked to stop.
    static bool ProducerStopRequested() { return CWorkerThread::OwnStopEvent().IsSet(); }
    //! Tells the window that the source failed or ended (posted: it never blocks a stop).
    void NotifySourceFailed();
    //! A failed source: records `message`, followed by `cause` when there is one, as the
    //! run's failure, says it on standard error, shows it (unless the run is being stopped
    //! anyway) and waits until the user has closed it or the run is stopped, then
    //! NotifySourceFailed.
    void ReportSourceFailure(const char* message, const std::string& cause = {});

    // --- for the window ------------------------------------------------------------------
    //! True once the producer of the current run has reported that its source failed or
    //! ended; false from Start on. A WM_SOURCE_FAILED that finds this false is stale: it
    //! belongs to a run that has been stopped since.
    bool SourceEnded() const { return m_bSourceEnded.load(); }
    //! The message of the failure that ended the run (a message of the table below, with
    //! the cause after its blank line where one is known); empty when the run ended
    //! otherwise. For the window, once the run has been stopped.
    const std::string& FailureMessage() const { return m_strFailure; }
    //! The id of the run's source, kept from Attach until the next Start (Stop empties only
    //! m_strDeviceId); empty when the source never opened. For the window, once the run has
    //! been stopped: the log of a run that ended before its first refresh needs it.
    const std::string& RunDeviceId() const { return m_strRunId; }
    // On the window's own thread:
    //! Runs `refresh` if the consumer waits for a display update, then lets it go on.
    //! Returns false when no update is pending (it was withdrawn by a stop, or handled).
    //! `refresh` must not call Stop.
    bool DispatchUpdateDisplay(const std::function<void()>& refresh);

    //! The one-second grid of display updates: true when an update is due at `now`; moves
    //! `last` on by 1000 ms, or to `now` when the updates fell 2000 ms or more behind.
    static bool UpdateDue(uint32_t& last, uint32_t now);
    //! Words per block (one ring chunk) for a hardware generation.
    static uint32_t WordsPerBlock(int generation) { return generation >= 4 ? 16384u : 2048u; }
    //! Bytes per chunk that a source delivers for a hardware generation.
    static uint32_t ChunkBytes(int generation) { return generation == 4 ? 65536u : 8192u; }
    //! The hardware generation (1 to 4) from a device identifier: its fourth character.
    static int GenerationFromId(const std::string& id);

    static constexpr const char* kExternalId = "External RNG";
    static constexpr const char* kNoDeviceMessage = "No ZAV device available for testing!\n\n";
    static constexpr const char* kReadErrorMessage = "ZAV device read error!\n\n";

    int m_hPipe;            // connected pipe of an external generator; -1: the ZAV device
    IEngineWindow* m_hWnd;  // receives WM_UPDATE_DISPLAY and WM_SOURCE_FAILED
    std::shared_ptr<CSampleRing> m_pRing;  // the current run's; its threads hold their own
    CWorkerThread m_producer;
    CWorkerThread m_consumer;
    //! The millisecond tick count that the threads read (GetTickCount; replaced only while
    //! the engine is idle, by tests that need a clock of their own).
    std::function<uint32_t()> m_fnTickCount;
    //! The word loops of the tests: the process's choice (ActiveTestKernels) unless a
    //! benchmark or test sets another while the engine is idle.
    const CTestKernels* m_pKernels;
    uint32_t m_dwLastTick;
    uint32_t m_dwNowTick;
    double m_dThroughputFactor;
    // The two smoothed figures are written by the producer and read by the window at any
    // time, so they are atomic (lock-free on 64-bit targets).
    std::atomic<double> m_dThroughput;
    int32_t m_nThroughputCount;
    double m_dTestedFactor;
    std::atomic<double> m_dTestedFraction;
    int32_t m_nTestedCount;
    CBias m_bias;
    COQSO m_oqso;
    CEntropy m_entropy;
    CSerial m_serial;
    std::string m_strDeviceId;
    int32_t m_nGeneration;
    int64_t m_tStart;

  private:
    //! Consumer side of the synchronous WM_UPDATE_DISPLAY: posts it and waits until the
    //! window has run its refresh, or until a stop request withdraws it. True when handled.
    bool SendUpdateDisplay();
    //! Stops the consumer, waking it first if it waits for the window.
    void StopConsumer();
    static double Smooth(double current, double figure, double factor, int32_t& count);
    void ResetTests();

    std::atomic<bool> m_bSourceEnded{false};
    std::string m_strFailure;
    std::string m_strRunId;
    std::mutex m_consumerMutex;  // serialises starting (producer) and stopping the consumer
    std::mutex m_sendMutex;
    std::condition_variable m_sendCv;
    bool m_bUpdatePending = false;
};

template <class F>
void CTestEngine::VisitTest(zav::statistics::ETest test, F&& f) {
    using zav::statistics::ETest;
    switch (test) {
        case ETest::kBias:
            f(m_bias);
            return;
        case ETest::kEntropy:
            f(m_entropy);
            return;
        case ETest::kSerial:
            f(m_serial);
            return;
        case ETest::kOqso:
            f(m_oqso);
            return;
    }
}
