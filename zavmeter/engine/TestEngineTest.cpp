#include "zavmeter/engine/TestEngine.h"

#include "testing/FakeEngineWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kQuit = WM_USER + 1;  // ends a test's window thread

// ---------------------------------------------------------------------------------------
// The one-second grid of display updates.

struct DueStep {
    uint32_t last;
    uint32_t now;
    bool due;
    uint32_t lastAfter;
};

void PrintTo(const DueStep& s, std::ostream* os) {
    *os << s.last << " -> " << s.now;
}

class UpdateDueStepTest : public ::testing::TestWithParam<DueStep> {};

TEST_P(UpdateDueStepTest, DecidesAndMovesTheGrid) {
    const DueStep s = GetParam();
    uint32_t last = s.last;
    EXPECT_EQ(CTestEngine::UpdateDue(last, s.now), s.due);
    EXPECT_EQ(last, s.lastAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UpdateDueStepTest,
    ::testing::Values(DueStep{0, 999, false, 0}, DueStep{0, 1000, true, 1000},
                      DueStep{0, 1999, true, 1000}, DueStep{0, 2000, true, 2000},
                      // the tick count wraps at 2^32
                      DueStep{0xFFFFFF00u, 0x000002E7u, false, 0xFFFFFF00u},
                      DueStep{0xFFFFFF00u, 0x000002E8u, true, 0x000002E8u},
                      // signed: a tick count that went back is no update, not a huge interval
                      DueStep{5000, 4999, false, 5000}));

struct DueSequence {
    const char* name;
    uint32_t start;
    std::vector<uint32_t> blockEnds;  // ms after start
    std::vector<int> dueAfterBlocks;  // 1-based
};

void PrintTo(const DueSequence& s, std::ostream* os) {
    *os << s.name;
}

class UpdateDueSequenceTest : public ::testing::TestWithParam<DueSequence> {};

TEST_P(UpdateDueSequenceTest, UpdatesFallDueAfterTheExpectedBlocks) {
    const DueSequence& s = GetParam();
    uint32_t last = s.start;
    std::vector<int> due;
    for (size_t i = 0; i < s.blockEnds.size(); ++i) {
        if (CTestEngine::UpdateDue(last, s.start + s.blockEnds[i])) {
            due.push_back(static_cast<int>(i + 1));
        }
    }
    EXPECT_EQ(due, s.dueAfterBlocks);
}

const std::vector<uint32_t> kEvery400ms{400, 800, 1200, 1600, 2000, 2400, 2800, 3200, 3600, 4000};

INSTANTIATE_TEST_SUITE_P(
    Runs, UpdateDueSequenceTest,
    ::testing::Values(DueSequence{"Blocks400ms", 0, kEvery400ms, {3, 5, 8, 10}},
                      DueSequence{
                          "Blocks400msAcrossTheWrap", 0xFFFFF830u, kEvery400ms, {3, 5, 8, 10}},
                      // 2500 ms stall after block 3: at once, then on a grid from 3700
                      DueSequence{"StallRestartsTheGrid",
                                  0,
                                  {400, 800, 1200, 3700, 4100, 4500, 4900, 5300, 5700},
                                  {3, 4, 7, 9}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// The smoothed figures, on a clock of the test's own and a ring without a consumer.

class FiguresTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kChunkBytes = 8192;

    void SetUp() override {
        m_engine->m_fnTickCount = [this] { return m_now; };
        m_engine->m_pRing = std::make_unique<CSampleRing>(kChunkBytes);
        m_engine->ResetRun();
    }

    // `chunks` chunks, the last `elapsed` ms after the previous figure.
    void Interval(uint32_t chunks, uint32_t elapsed) {
        const uint32_t start = m_now;
        m_now = start + 500;
        for (uint32_t i = 1; i < chunks; ++i) {
            m_engine->UpdateFigures(kChunkBytes, m_n);
        }
        ASSERT_EQ(m_n, chunks - 1);
        m_now = start + elapsed;
        m_engine->UpdateFigures(kChunkBytes, m_n);
    }

    double Throughput() const { return m_engine->m_dThroughput.load(); }
    double Tested() const { return m_engine->m_dTestedFraction.load(); }

    std::unique_ptr<CTestEngine> m_engine = std::make_unique<CTestEngine>();
    uint32_t m_now = 123456;
    uint32_t m_n = 0;
};

TEST_F(FiguresTest, ThreeFiguresSetTheThroughputThenEachMovesItATenth) {
    m_now += 950;  // not above 950 ms: no figure yet
    m_engine->UpdateFigures(kChunkBytes, m_n);
    EXPECT_EQ(m_n, 1u);
    EXPECT_EQ(Throughput(), 0.0);
    m_now -= 950;
    m_n = 0;

    struct Step {
        uint32_t chunks;
        double throughput;
    };
    for (const Step step : {Step{20, 1310720.0}, Step{10, 655360.0}, Step{20, 1310720.0},
                            Step{10, 1310720.0 - 65536.0}}) {
        Interval(step.chunks, 1000);
        EXPECT_EQ(Throughput(), step.throughput) << step.chunks << " chunks";
        EXPECT_EQ(m_n, 0u);
        EXPECT_EQ(m_engine->m_dwLastTick, m_now);
        EXPECT_EQ(m_engine->m_dwNowTick, m_now);
    }
}

TEST_F(FiguresTest, LongIntervalGivesNoThroughputButRestartsAndTakesTheTestedFraction) {
    Interval(20, 1000);
    ASSERT_EQ(Throughput(), 1310720.0);
    EXPECT_EQ(Tested(), 1.0);  // no writes: nothing lost

    const std::vector<uint8_t> chunk(kChunkBytes);
    for (int i = 0; i < 12; ++i) {  // no consumer: 8 fill the ring, 4 overrun
        m_engine->m_pRing->Put(chunk.data());
    }
    Interval(5, 6000);
    EXPECT_EQ(Throughput(), 1310720.0);
    EXPECT_EQ(m_engine->m_dwLastTick, m_now);
    EXPECT_EQ(m_n, 0u);
    EXPECT_DOUBLE_EQ(Tested(), 1.0 - 4.0 / 12.0);
    EXPECT_EQ(m_engine->m_pRing->Writes(), 0u);
}

// ---------------------------------------------------------------------------------------
// The engine end to end: producers of the test's own, and a window that queues what the
// engine posts for a "UI thread" of the test.

// The window's thread: dispatches every update until it gets kQuit.
class WindowThread {
  public:
    WindowThread(CTestEngine& engine, FakeWindow& window, std::function<void()> refresh)
        : m_window(window), m_thread([this, &engine, refresh = std::move(refresh)] {
              for (uint32_t m = m_window.Take(); m != 0 && m != kQuit; m = m_window.Take()) {
                  if (m == WM_UPDATE_DISPLAY && engine.DispatchUpdateDisplay(refresh)) {
                      ++m_dispatched;
                  }
              }
          }) {}
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    ~WindowThread() { Quit(); }

    //! Ends the thread; returns the number of updates it dispatched.
    int Quit() {
        if (m_thread.joinable()) {
            m_window.PostEngineMessage(kQuit);
            m_thread.join();
        }
        return m_dispatched;
    }

  private:
    FakeWindow& m_window;
    int m_dispatched = 0;
    std::thread m_thread;
};

// Published results of the four tests, bit for bit.
std::vector<uint64_t> Results(const CBias& bias, const COQSO& oqso, const CSerial& serial,
                              const CEntropy& entropy) {
    std::vector<double> v{bias.m_z,
                          bias.m_metaP,
                          bias.m_blocks,
                          bias.m_autoCorrelation.m_blocks,
                          oqso.m_z,
                          oqso.m_blocks,
                          oqso.m_metaP,
                          serial.m_statistic,
                          serial.m_blocks,
                          serial.m_metaP,
                          entropy.m_metaP,
                          entropy.m_sigma,
                          entropy.m_meanEntropy,
                          entropy.m_z,
                          entropy.m_blocks};
    const auto& ac = bias.m_autoCorrelation;
    v.insert(v.end(), std::begin(ac.m_z), std::end(ac.m_z));
    v.insert(v.end(), std::begin(ac.m_metaP), std::end(ac.m_metaP));
    std::vector<uint64_t> bits;
    for (const double d : v) {
        bits.push_back(std::bit_cast<uint64_t>(d));
    }
    return bits;
}

std::vector<uint64_t> Results(const CTestEngine& e) {
    return Results(e.m_bias, e.m_oqso, e.m_serial, e.m_entropy);
}

// Fresh test objects fed the words directly, as the engine should have fed its own.
struct Reference {
    std::unique_ptr<CBias> bias = std::make_unique<CBias>();
    std::unique_ptr<COQSO> oqso = std::make_unique<COQSO>();
    std::unique_ptr<CSerial> serial = std::make_unique<CSerial>();
    std::unique_ptr<CEntropy> entropy = std::make_unique<CEntropy>();

    void Feed(const uint32_t* words, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            bias->AddWord(words[i]);
            oqso->AddWord(words[i]);
            serial->AddWord(words[i]);
            entropy->AddWord(words[i]);
        }
    }
    std::vector<uint64_t> Results() const { return ::Results(*bias, *oqso, *serial, *entropy); }
};

std::vector<uint32_t> RandomWords(size_t n) {
    std::vector<uint32_t> words(n);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint32_t& w : words) {  // xorshift64*
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        w = static_cast<uint32_t>((x * 0x2545F4914F6CDD1Dull) >> 32);
    }
    return words;
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override { m_engine->m_hWnd = &m_window; }

    // Each read of the clock is 1000 ms after the one before, on whatever thread: the
    // consumer then finds an update due after every block.
    void UseOneSecondBlocks() {
        m_engine->m_fnTickCount = [this] { return m_clock.fetch_add(1000) + 1000; };
    }

    // Opens the ring and waits for the stop without putting anything.
    std::function<uint32_t()> IdleProducer(int generation) {
        return [this, generation] {
            Open(generation, 8192);
            WaitForStop();
            return 0u;
        };
    }

    // Puts m_words as chunks, waiting for room so that none is lost, then waits until the
    // consumer has tested them all (it waits for the next chunk) and for the stop.
    std::function<uint32_t()> PacedProducer(int generation, uint32_t chunkBytes) {
        return [this, generation, chunkBytes] {
            Open(generation, chunkBytes);
            CSampleRing& ring = *m_engine->m_pRing;
            const uint32_t words = chunkBytes / 4;
            uint32_t n = 0;
            for (size_t i = 0; i + words <= m_words.size() && !Stopping(); i += words) {
                while ((ring.WriteIndex() + 1) % CSampleRing::kChunks == ring.ReadIndex() &&
                       !Stopping()) {
                    std::this_thread::yield();
                }
                ring.Put(&m_words[i]);
                m_engine->UpdateFigures(chunkBytes, n);
            }
            while (ring.ReadIndex() != ring.WriteIndex() && !Stopping()) {
                std::this_thread::yield();
            }
            m_drained.Set();
            WaitForStop();
            return 0u;
        };
    }

    // Puts as fast as it can until the stop, then reports that its source ended, as the
    // pipe source does.
    std::function<uint32_t()> FloodProducer() {
        return [this] {
            Open(1, 8192);
            const std::vector<uint32_t> chunk = RandomWords(2048);
            uint32_t n = 0;
            while (!Stopping()) {
                m_engine->m_pRing->Put(chunk.data());
                m_engine->UpdateFigures(8192, n);
                std::this_thread::yield();
            }
            m_engine->NotifySourceFailed();
            return 0u;
        };
    }

    void ExpectStoppedCleanly() const {
        EXPECT_EQ(m_engine->m_consumer.ExitCode(), 0);
        EXPECT_EQ(m_engine->m_producer.ExitCode(), 0);
        EXPECT_FALSE(m_engine->m_consumer.IsStarted());
        EXPECT_FALSE(m_engine->m_producer.IsStarted());
        EXPECT_EQ(m_engine->m_pRing, nullptr);
        EXPECT_EQ(m_engine->m_strDeviceId, "");
    }

    // Reference results of the first `wordsPerChunk` words of each chunk of m_words.
    std::vector<uint64_t> Expected(uint32_t chunkBytes, uint32_t wordsPerChunk) const {
        Reference reference;
        for (size_t i = 0; i + chunkBytes / 4 <= m_words.size(); i += chunkBytes / 4) {
            reference.Feed(&m_words[i], wordsPerChunk);
        }
        return reference.Results();
    }

    FakeWindow m_window;
    std::vector<uint32_t> m_words;
    CEvent m_opened;
    CEvent m_drained;
    std::atomic<uint32_t> m_clock{0};
    // Last, so that it is stopped and destroyed before anything its threads use.
    std::unique_ptr<CTestEngine> m_engine = std::make_unique<CTestEngine>();

    // Helpers of the producers above.
    void Open(int generation, uint32_t chunkBytes) {
        m_engine->ResetRun();
        m_engine->m_strDeviceId = "KTR74711";
        m_engine->m_nGeneration = generation;
        m_engine->OpenRing(chunkBytes);
        m_opened.Set();
    }
    bool Stopping() const { return m_engine->ProducerStopRequested(); }
    void WaitForStop() const {
        while (!m_engine->m_producer.StopEvent().Wait(kPatience)) {
        }
    }
};

struct RunCase {
    const char* name;
    int generation;
    uint32_t chunkBytes;
    uint32_t chunks;
    uint32_t wordsPerChunk;  // tested of each chunk
    bool window;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineRunTest : public EngineTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(EngineRunTest, TestsEveryWordOfEachBlockAndUpdatesTheWindowBetweenBlocks) {
    const RunCase c = GetParam();
    m_words = RandomWords(size_t{c.chunks} * c.chunkBytes / 4);
    if (!c.window) {
        m_engine->m_hWnd = nullptr;
    }
    UseOneSecondBlocks();
    const double biasBlocksPerChunk = c.wordsPerChunk / 2048.0;
    std::vector<double> seen;  // bias blocks at each refresh
    WindowThread ui(*m_engine, m_window, [&] {
        seen.push_back(m_engine->m_bias.m_blocks);
        Results(*m_engine);  // the window reads everything while no group runs
    });

    m_engine->Start(PacedProducer(c.generation, c.chunkBytes));
    ASSERT_TRUE(m_drained.Wait(kPatience));
    m_engine->Stop();
    const int dispatched = ui.Quit();

    ExpectStoppedCleanly();
    EXPECT_EQ(m_engine->m_nGeneration, c.generation);
    EXPECT_NE(m_engine->m_tStart, 0);
    EXPECT_EQ(m_engine->m_bias.m_blocks, c.chunks * biasBlocksPerChunk);
    EXPECT_EQ(Results(*m_engine), Expected(c.chunkBytes, c.wordsPerChunk));
    std::vector<double> expectedSeen;
    for (uint32_t i = 1; c.window && i <= c.chunks; ++i) {
        expectedSeen.push_back(i * biasBlocksPerChunk);
    }
    // A refresh after every block; while the ring runs empty between blocks the consumer
    // may ask for more (each look at this clock is a second later), with the same figures.
    EXPECT_EQ(static_cast<int>(seen.size()), dispatched);
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, expectedSeen);
}

INSTANTIATE_TEST_SUITE_P(Generations, EngineRunTest,
                         ::testing::Values(RunCase{"Generation1", 1, 8192, 8, 2048, true},
                                           RunCase{"Generation3", 3, 8192, 8, 2048, true},
                                           RunCase{"Generation4", 4, 65536, 24, 16384, true},
                                           // the generation, not the chunk size, sets the block
                                           RunCase{"Generation3InLargeChunks", 3, 65536, 8, 2048,
                                                   true},
                                           RunCase{"NoWindow", 4, 65536, 4, 16384, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EngineTest, StopWhileTheConsumerWaitsForAWindowThatNeverDispatches) {
    UseOneSecondBlocks();
    m_engine->Start(FloodProducer());
    ASSERT_TRUE(m_window.WaitFor(WM_UPDATE_DISPLAY));
    m_engine->Stop();  // on the window's own thread, as its stop action would

    ExpectStoppedCleanly();
    bool refreshed = false;
    EXPECT_FALSE(m_engine->DispatchUpdateDisplay([&] { refreshed = true; }))
        << "the stop withdraws the pending update";
    EXPECT_FALSE(refreshed);
    const std::vector<uint32_t> posted = m_window.History();
    EXPECT_EQ(posted.back(), WM_SOURCE_FAILED) << "posted after the stop, without blocking";
}

TEST_F(EngineTest, StopWhileTheWindowDispatchesOnAnotherThread) {
    UseOneSecondBlocks();
    CEvent refreshing;
    CEvent release;
    WindowThread ui(*m_engine, m_window, [&] {
        refreshing.Set();
        release.Wait(kPatience);
    });
    m_engine->Start(FloodProducer());
    ASSERT_TRUE(refreshing.Wait(kPatience));

    std::thread stopper([this] { m_engine->Stop(); });
    while (!m_engine->m_consumer.StopRequested()) {
        std::this_thread::yield();
    }
    release.Set();  // the refresh ends while the stop waits for it
    stopper.join();
    EXPECT_GE(ui.Quit(), 1);
    ExpectStoppedCleanly();
}

TEST_F(EngineTest, StopWhileTheProducerIsStillOpeningTheRing) {
    // The producer starts the consumer only after the stop has begun, as a slow source
    // might: the stop must still end that consumer before it frees the ring.
    m_engine->Start([this] {
        WaitForStop();
        Open(1, 8192);
        return 0u;
    });
    m_engine->Stop();
    ExpectStoppedCleanly();
    EXPECT_TRUE(m_opened.IsSet());
}

TEST_F(EngineTest, StopBeforeAnyRunAndStopTwiceAreHarmless) {
    m_engine->Stop();
    m_engine->Stop();
    ExpectStoppedCleanly();

    m_engine->Start(IdleProducer(2));
    ASSERT_TRUE(m_opened.Wait(kPatience));
    m_engine->Stop();
    m_engine->Stop();
    ExpectStoppedCleanly();
    EXPECT_EQ(m_engine->m_nGeneration, 2);
}

TEST_F(EngineTest, ResultsStayAfterStopUntilTheNextRunResetsThem) {
    const std::vector<uint64_t> preset = Reference().Results();
    m_words = RandomWords(8 * 2048);
    m_engine->m_hWnd = nullptr;
    m_engine->Start(PacedProducer(1, 8192));
    ASSERT_TRUE(m_drained.Wait(kPatience));
    m_engine->Stop();
    const std::vector<uint64_t> finished = Results(*m_engine);
    ASSERT_EQ(finished, Expected(8192, 2048));
    ASSERT_NE(finished, preset);

    // A run whose source delivers nothing: the consumer waits for its first chunk and the
    // stop ends that wait.
    m_opened.Reset();
    m_engine->Start(IdleProducer(1));
    ASSERT_TRUE(m_opened.Wait(kPatience));
    m_engine->Stop();
    ExpectStoppedCleanly();
    EXPECT_EQ(Results(*m_engine), preset);
}

}  // namespace
