// The two sources of a run: the generator object (a test generator registered in its
// place) and the meter's pipe (a real FIFO).

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/FakeEngineWindow.h"
#include "testing/IsolatedRegistry.h"
#include "testing/MockLogind.h"
#include "testing/testgenerator/TestGenerator.h"
#include "zavmeter/engine/TestEngine.h"
#include "zavmeter/sources/SourceThreads.h"

namespace {

namespace fs = std::filesystem;

TEST(GenerationFromIdTest, FourthCharacterGivesTheGeneration) {
    const struct {
        std::string id;
        int generation;
    } cases[] = {
        {"KTR1A001", 1},  {"KTR2A001", 2}, {"KTR3X001", 2}, {"KTR4A001", 3},    {"KTR6A001", 3},
        {"KTR7A0001", 4}, {"KTR9A001", 4}, {"KTR", 1},      {"KT", 1},          {"", 1},
        {"KTR\x80", 1},   {"KTR\x7F", 4},  {"KTR!", 1},     {"External RNG", 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(CTestEngine::GenerationFromId(c.id), c.generation) << '"' << c.id << '"';
    }
}

class SourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        m_engine->m_hWnd = &m_window;
        // Each read of the clock is a second after the one before: an update falls due
        // after every block, and WaitForBlocks looks at the results in each.
        m_engine->m_fnTickCount = [this] { return m_clock.fetch_add(1000) + 1000; };
    }

    static void RegisterGenerator() {
        std::string error;
        ASSERT_TRUE(RegisterTestGenerator(TEST_GENERATOR_PATH, error)) << error;
    }

    //! A function of the loaded test generator.
    template <class F>
    static F* Probe(const char* name) {
        void* module = ::dlopen(TEST_GENERATOR_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(module, nullptr) << "the generator module is not loaded";
        return module ? reinterpret_cast<F*>(::dlsym(module, name)) : nullptr;
    }
    static int GeneratorObjects() { return Probe<int()>("ZavTestGeneratorObjects")(); }
    static int GeneratorReads() { return Probe<int()>("ZavTestGeneratorReads")(); }
    static LONG LastLength() { return Probe<LONG()>("ZavTestGeneratorLastLength")(); }

    //! Waits until the engine has tested at least `blocks` balance blocks.
    bool WaitForBlocks(double blocks) {
        bool reached = false;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!reached && std::chrono::steady_clock::now() < deadline) {
            if (!m_engine->DispatchUpdateDisplay(
                    [&] { reached = m_engine->m_bias.m_blocks >= blocks; })) {
                m_window.Take();  // the next message, most likely the next update
            }
        }
        return reached;
    }

    void ExpectStoppedCleanly() const {
        EXPECT_EQ(m_engine->m_producer.ExitCode(), 0) << "the producer ended in time";
        EXPECT_EQ(m_engine->m_consumer.ExitCode(), 0);
        EXPECT_EQ(m_engine->m_pRing, nullptr);
        EXPECT_EQ(m_engine->m_strDeviceId, "");
    }

    CIsolatedRegistry m_registry;
    CScopedEnv m_env;
    FakeWindow m_window;
    std::atomic<uint32_t> m_clock{0};
    std::unique_ptr<CTestEngine> m_engine = std::make_unique<CTestEngine>();
};

struct DeviceCase {
    const char* id;
    int generation;
    LONG chunkBytes;
    double blocksPerChunk;  // balance blocks of 65536 bits
};

class DeviceRunTest : public SourceTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceRunTest, ReadsChunksOfTheGenerationUntilStopped) {
    const DeviceCase c = GetParam();
    RegisterGenerator();
    m_env.Set("ZAV_TEST_GENERATOR_ID", c.id);
    zav::sources::Start(*m_engine);
    ASSERT_TRUE(WaitForBlocks(4 * c.blocksPerChunk));
    EXPECT_EQ(m_engine->m_strDeviceId, c.id);
    EXPECT_EQ(m_engine->m_nGeneration, c.generation);
    EXPECT_EQ(LastLength(), c.chunkBytes);
    EXPECT_EQ(GeneratorObjects(), 1);
    m_engine->Stop();

    ExpectStoppedCleanly();
    EXPECT_EQ(GeneratorObjects(), 0) << "the run releases its generator object";
    EXPECT_EQ(std::fmod(m_engine->m_bias.m_blocks, c.blocksPerChunk), 0.0)
        << "whole chunks are tested";
    EXPECT_TRUE(m_window.Boxes().empty());
    for (const uint32_t m : m_window.History()) {
        EXPECT_NE(m, WM_SOURCE_FAILED) << "a stopped device run reports nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, DeviceRunTest,
                         ::testing::Values(DeviceCase{"KTR3X001", 2, 8192, 1.0},
                                           DeviceCase{"KTR4X001", 3, 8192, 1.0},
                                           DeviceCase{"KTR7A0001", 4, 65536, 8.0}),
                         [](const auto& p) { return std::string(p.param.id); });

TEST_F(SourceTest, ReadErrorShowsItsMessageThenReportsTheFailure) {
    RegisterGenerator();
    m_env.Set("ZAV_TEST_GENERATOR_READS", "3");
    zav::sources::Start(*m_engine);
    ASSERT_TRUE(m_window.WaitFor(WM_SOURCE_FAILED));
    EXPECT_TRUE(m_engine->SourceEnded());
    // The generator's failing result follows the message.
    EXPECT_EQ(m_window.Boxes(),
              std::vector<std::string>{"ZAV device read error!\n\nerror 0x80044402"});
    EXPECT_EQ(m_engine->FailureMessage(), m_window.Boxes()[0]);
    const std::vector<uint32_t> history = m_window.History();
    const auto box = std::find(history.begin(), history.end(), FakeWindow::kMessageBox);
    const auto failed = std::find(history.begin(), history.end(), WM_SOURCE_FAILED);
    EXPECT_LT(box, failed) << "the notice follows the closed message box";
    EXPECT_NE(m_engine->m_pRing, nullptr) << "the ring stays until the window stops the run";
    EXPECT_EQ(GeneratorReads(), 3);
    m_engine->Stop();
    ExpectStoppedCleanly();
    EXPECT_EQ(GeneratorObjects(), 0);
}

TEST_F(SourceTest, NoDeviceShowsItsMessageAndStartsNoConsumer) {
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "DeviceId fails" : "no generator object");
        if (registered) {
            RegisterGenerator();
            m_env.Set("ZAV_TEST_GENERATOR_ABSENT", "1");
        }
        zav::sources::Start(*m_engine);
        ASSERT_TRUE(m_window.WaitFor(WM_SOURCE_FAILED));
        // The cause follows the message: what the class registry or the generator said.
        EXPECT_EQ(m_window.Boxes().back(),
                  std::string("No ZAV device available for testing!\n\n") +
                      (registered ? "error 0x8004440A"
                                  : "the class is not registered: class " +
                                        StringFromGUID(CLSID_ZAV) + " is not registered"));
        EXPECT_EQ(m_engine->FailureMessage(), m_window.Boxes().back());
        EXPECT_EQ(m_engine->m_pRing, nullptr);
        EXPECT_FALSE(m_engine->m_consumer.IsStarted());
        m_engine->Stop();
        ExpectStoppedCleanly();
    }
    EXPECT_EQ(GeneratorObjects(), 0);
}

TEST_F(SourceTest, StopEndsTheWaitForAMessageBoxThatStaysOpen) {
    m_window.m_bHoldBoxes = true;  // the user does not close it
    zav::sources::Start(*m_engine);
    ASSERT_TRUE(m_window.m_boxShown.Wait(kPatience));
    m_engine->Stop();
    ExpectStoppedCleanly();
}

// A device read that outlasts the stop: the producer is abandoned after its 2000 ms and
// its read returns later, into a stopped run or while the next run goes on.
class SlowReadTest : public SourceTest {
  protected:
    void SetUp() override {
        SourceTest::SetUp();
        RegisterGenerator();
        m_module = ::dlopen(TEST_GENERATOR_PATH, RTLD_NOW);
        ASSERT_NE(m_module, nullptr);
        Probe<void()>("ZavTestGeneratorHold")();
    }
    void TearDown() override {
        Release(false);
        // The abandoned producer ends once its read is back; it releases its object then.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (GeneratorObjects() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(GeneratorObjects(), 0);
        m_engine.reset();
        ::dlclose(m_module);
    }
    static void WaitHeld() { Probe<void(int)>("ZavTestGeneratorWaitHeld")(1); }
    static void Release(bool fail) { Probe<void(int)>("ZavTestGeneratorRelease")(fail); }

    //! Starts a run, lets its read hang and stops it: Stop gives up on the producer.
    void StopDuringARead() {
        zav::sources::Start(*m_engine);
        WaitHeld();
        m_engine->Stop();
        EXPECT_EQ(m_engine->m_producer.ExitCode(), CWorkerThread::kAbandonedExitCode);
        EXPECT_EQ(m_engine->m_pRing, nullptr);
    }

    void* m_module = nullptr;
};

TEST_F(SlowReadTest, ReadReturningAfterTheStopTouchesNothing) {
    StopDuringARead();
    const std::vector<uint32_t> before = m_window.History();
    Release(false);  // the chunk arrives for a run that has no ring any more
    while (GeneratorObjects() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(m_window.History(), before) << "no notice and no box from the stopped run";
    EXPECT_EQ(m_engine->m_pRing, nullptr);
    EXPECT_EQ(m_engine->m_strDeviceId, "");
    EXPECT_FALSE(m_engine->SourceEnded());

    zav::sources::Start(*m_engine);  // and the meter goes on working
    ASSERT_TRUE(WaitForBlocks(16));
    m_engine->Stop();
    ExpectStoppedCleanly();
}

TEST_F(SlowReadTest, LateFailureOfAStoppedRunDoesNotEndTheNextOne) {
    StopDuringARead();
    zav::sources::Start(*m_engine);
    // The new run waits for the abandoned producer, which still holds the device.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(GeneratorObjects(), 1) << "the new run opened the device beside the old one";
    Release(true);  // the old read fails now
    ASSERT_TRUE(WaitForBlocks(16)) << "the new run was ended";
    EXPECT_FALSE(m_engine->SourceEnded());
    EXPECT_TRUE(m_window.Boxes().empty()) << "the old run's error is not shown";
    for (const uint32_t m : m_window.History()) {
        EXPECT_NE(m, WM_SOURCE_FAILED);
    }
    m_engine->Stop();
    ExpectStoppedCleanly();
    EXPECT_EQ(m_engine->FailureMessage(), "");
}

TEST_F(SourceTest, DeviceRunHoldsASleepInhibitorUntilItEnds) {
#if defined(__SANITIZE_THREAD__)
    // GLib is not instrumented: ThreadSanitizer sees GDBus's worker thread touch memory
    // without seeing GLib's own locks, and reports every message as a race.
    GTEST_SKIP() << "the D-Bus connection is GLib's, which ThreadSanitizer cannot follow";
#endif
    CMockLogind logind;
    ASSERT_TRUE(logind.Ready());
    RegisterGenerator();
    zav::sources::Start(*m_engine);
    ASSERT_TRUE(WaitForBlocks(8));
    const auto held = logind.Inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0][0], "sleep");
    EXPECT_EQ(held[0][1], "ZAVmeter");
    EXPECT_EQ(held[0][3], "block");
    m_engine->Stop();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!logind.Inhibitors().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(logind.Inhibitors().empty());
}

// ---------------------------------------------------------------------------------------
// The pipe source, on a FIFO of the test's own.

class PipeSourceTest : public SourceTest {
  protected:
    void SetUp() override {
        SourceTest::SetUp();
        m_fifo = (m_registry.Folder() / "fifo").string();
        ASSERT_EQ(::mkfifo(m_fifo.c_str(), 0600), 0);
        m_engine->m_hPipe = ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(m_engine->m_hPipe, 0);
        m_writer = ::open(m_fifo.c_str(), O_WRONLY);
        ASSERT_GE(m_writer, 0);
    }
    void TearDown() override {
        if (m_writer >= 0) {
            ::close(m_writer);
        }
    }

    void Write(size_t bytes) {
        const std::vector<uint8_t> data(bytes, 0x5A);
        for (size_t done = 0; done < bytes;) {
            const ssize_t n = ::write(m_writer, data.data() + done, bytes - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }

    //! Waits until the source has read everything written so far.
    bool Drained() const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        int queued = 1;
        while (::ioctl(m_writer, FIONREAD, &queued) == 0 && queued > 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return queued == 0;
    }

    //! The engine's read end is closed: its number no longer names the FIFO. (Another file
    //! of the process may have taken the number since, so its mere validity says nothing.)
    bool PipeClosed() const {
        const std::string link = "/proc/self/fd/" + std::to_string(m_engine->m_hPipe);
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(link, error);
        return error || target != std::filesystem::path(m_fifo);
    }

    std::string m_fifo;
    int m_writer = -1;
};

TEST_F(PipeSourceTest, WriterClosingEndsTheRunAfterTheLastWholeChunk) {
    zav::sources::Start(*m_engine);
    Write(100000);  // one chunk of 65536 bytes and a part of a second
    ::close(m_writer);
    m_writer = -1;
    ASSERT_TRUE(m_window.WaitFor(WM_SOURCE_FAILED));
    EXPECT_TRUE(PipeClosed());
    ASSERT_TRUE(WaitForBlocks(8));
    m_engine->Stop();
    ExpectStoppedCleanly();
    EXPECT_EQ(m_engine->m_bias.m_blocks, 8.0) << "one chunk of 65536 bytes, the rest dropped";
    EXPECT_EQ(m_engine->m_nGeneration, 4);
    EXPECT_TRUE(m_window.Boxes().empty()) << "an ended pipe shows no message";
}

TEST_F(PipeSourceTest, StopDoesNotWaitForASlowWriter) {
    zav::sources::Start(*m_engine);
    Write(1000);  // and then nothing more, with the pipe open
    ASSERT_TRUE(Drained()) << "the source waits for the rest of its chunk";
    m_engine->Stop();
    ExpectStoppedCleanly();
    EXPECT_TRUE(PipeClosed());
    EXPECT_EQ(m_engine->m_bias.m_blocks, 0.0);
    EXPECT_TRUE(m_window.WaitFor(WM_SOURCE_FAILED)) << "reported as after a failure";
}

}  // namespace
