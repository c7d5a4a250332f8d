// The dialog's logic against a page in memory, with the real engine, the real pipe and
// the test generator object in place of the device library. The test's thread is the
// user-interface thread: it runs GLib's main context while it waits.

#include "zavmeter/ui/ZAVmeterDlg.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/IsolatedRegistry.h"
#include "testing/testgenerator/TestGenerator.h"
#include "testing/WriterProcess.h"
#include "text/TextFormat.h"
#include "zavmeter/statistics/TestKernels.h"
#include "zavmeter/ui/MemoryPage.h"
#include "zavmeter/ui/MeterResources.h"

using zav::statistics::ActiveTestKernels;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDeviceId = "KTR7T0001";  // the test generator's default
constexpr size_t kChunk = 65536;            // the bytes of one chunk of a pipe run

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t CountLines(const std::string& text) {
    size_t lines = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    return lines;
}

// The process's word loops, counting the blocks that the tests take (one entropy call each).
class CCountingKernels : public CTestKernels {
  public:
    std::string_view Name() const override { return m_inner.Name(); }
    std::string_view Description() const override { return m_inner.Description(); }
    bool Supported() const override { return true; }
    void AddWords(CBias& test, std::span<const uint32_t> words) const override {
        m_inner.AddWords(test, words);
    }
    void AddWords(COQSO& test, std::span<const uint32_t> words) const override {
        m_inner.AddWords(test, words);
    }
    void AddWords(CSerial& test, std::span<const uint32_t> words) const override {
        m_inner.AddWords(test, words);
    }
    void AddWords(CEntropy& test, std::span<const uint32_t> words) const override {
        ++m_nBlocks;
        m_inner.AddWords(test, words);
    }

    mutable std::atomic<int> m_nBlocks{0};

  private:
    const CTestKernels& m_inner = ActiveTestKernels();
};

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        m_root = m_registry.Folder();
        fs::create_directories(m_root / "tmp");
        fs::create_directories(m_root / "run", m_ec);
        fs::permissions(m_root / "run", fs::perms::owner_all, m_ec);
        m_page = std::make_unique<CMemoryPage>((m_root / "Documents").string(),
                                               (m_root / "tmp").string());
        MakeDialog();
    }
    void TearDown() override {
        m_dialog.reset();
        if (m_writer >= 0) {
            ::close(m_writer);
        }
    }

    void MakeDialog() {
        m_dialog = std::make_unique<CZAVmeterDlg>(*m_page, (m_root / "run").string());
        // A display update falls due after every block, and the calendar clock is the
        // run's start plus the test's run time.
        m_dialog->m_engine.m_fnTickCount = [this] { return m_ticks.fetch_add(1000) + 1000; };
        const CZAVmeterDlg* dialog = m_dialog.get();  // also while m_dialog is being reset
        m_dialog->m_fnNow = [this, dialog] { return dialog->m_engine.m_tStart + m_runTime.load(); };
        m_dialog->OnInitDialog();
        m_dialog->OnDocumentComplete();
    }

    void RegisterGenerator() {
        std::string error;
        ASSERT_TRUE(RegisterTestGenerator(TEST_GENERATOR_PATH, error)) << error;
    }

    //! Runs the main context until `done` holds; false after twenty seconds.
    static bool Pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (!g_main_context_iteration(nullptr, FALSE)) {
                g_usleep(1000);
            }
        }
        return true;
    }
    //! Runs the main context until `count` more display refreshes have reached the page.
    bool Refreshes(int count) {
        const int target = m_page->m_nTextUpdates + count;
        return Pump([&] { return m_page->m_nTextUpdates >= target; });
    }

    //! With the clock frozen: moves it on a second at a time until one refresh has reached
    //! the page, and no further (the consumer may start late, or look late).
    bool RefreshOnce() {
        const int target = m_page->m_nTextUpdates + 1;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (m_page->m_nTextUpdates < target && std::chrono::steady_clock::now() < deadline) {
            m_ticks += 1000;
            const auto look = std::chrono::steady_clock::now() + 50ms;
            while (m_page->m_nTextUpdates < target && std::chrono::steady_clock::now() < look) {
                g_main_context_iteration(nullptr, FALSE);
            }
        }
        return m_page->m_nTextUpdates == target;
    }

    //! The engine's tick count stands still until the test moves m_ticks: no display update
    //! falls due meanwhile.
    void FreezeClock() {
        m_dialog->m_engine.m_fnTickCount = [this] { return m_ticks.load(); };
    }
    //! Closes the writer's end, as an external generator does when it is done.
    void Disconnect() {
        ::close(m_writer);
        m_writer = -1;
    }

    bool Running() const { return m_page->ElementExists("ClickImageStop"); }
    bool Idle() const { return m_page->ElementExists("ClickImageStart"); }
    void Click(std::string_view id) { m_dialog->OnPageClick(id); }

    fs::path LogFile(const std::string& id) const {
        return m_root / "Documents" / "ZAVmeter.Data" /
               (id + "_" + FormatLocalTime(m_dialog->m_engine.m_tStart, "%Y.%m.%d") + ".txt");
    }
    std::string Pipe() const { return (m_root / "run" / "ZAVmeter").string(); }
    //! Opens the pipe as an external generator does without waiting: -1 while no meter
    //! listens.
    int TryConnect() const { return ::open(Pipe().c_str(), O_WRONLY | O_NONBLOCK); }
    //! Connects as an external generator, as soon as the meter listens.
    bool Connect() {
        return Pump([this] { return (m_writer = TryConnect()) >= 0; });
    }
    bool Listening() const {
        const int fd = TryConnect();
        if (fd >= 0) {
            ::close(fd);
        }
        return fd >= 0;
    }
    void Write(size_t bytes) {
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        }
        const int flags = ::fcntl(m_writer, F_GETFL);
        ::fcntl(m_writer, F_SETFL, flags & ~O_NONBLOCK);
        for (size_t done = 0; done < bytes;) {
            const ssize_t n = ::write(m_writer, data.data() + done, bytes - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }

    //! From now on, notes the bytes that every pipe run has tested, at the start of the
    //! next run (its threads have ended then).
    void RecordRuns() {
        m_page->m_fnOnReplace = [this](const std::string& markup) {
            if (markup.find("ClickImageStop") != std::string::npos) {
                if (m_nRuns++ > 0) {
                    m_runBytes.push_back(TestedBytes());
                }
                m_nUpdatesAtStart = m_page->m_nTextUpdates;
            }
        };
    }
    //! The bytes of every run since RecordRuns, once the last one has ended.
    std::vector<double> Runs() const {
        std::vector<double> runs = m_runBytes;
        runs.push_back(TestedBytes());
        return runs;
    }
    double TestedBytes() const { return m_dialog->m_engine.m_bias.m_blocks * 8192.0; }
    //! Runs the main context until the `run`th run since RecordRuns is on and its display
    //! shows `bytes` tested.
    bool TestedInRun(int run, size_t bytes) {
        const std::string bits = FormatEng(bytes * 8.0);
        return Pump([&] {
            return m_nRuns == run && Running() && m_page->m_nTextUpdates > m_nUpdatesAtStart &&
                   m_page->m_texts["fBitsTested"] == bits;
        });
    }
    //! Runs the main context until `writer` has ended.
    static bool Ends(CWriterProcess& writer) {
        return Pump([&] { return writer.Ended(); });
    }
    //! A new dialog, whose pipe's name is taken by what `make` puts there.
    void RestartWithTheNameTaken(const std::function<void()>& make) {
        m_dialog.reset();
        fs::remove(Pipe());
        make();
        MakeDialog();
    }

    CIsolatedRegistry m_registry;
    CScopedEnv m_env;
    fs::path m_root;
    std::error_code m_ec;
    std::atomic<uint32_t> m_ticks{0};
    std::atomic<int64_t> m_runTime{5};
    std::unique_ptr<CMemoryPage> m_page;
    std::unique_ptr<CZAVmeterDlg> m_dialog;
    int m_writer = -1;
    int m_nRuns = 0;
    int m_nUpdatesAtStart = 0;
    std::vector<double> m_runBytes;
};

const std::string kWritten = CWriterProcess::Exit(CWriterProcess::kWritten);

TEST_F(DialogTest, LoadedPageHasItsClicksBoundAndBlankFigures) {
    EXPECT_EQ(m_page->m_bound,
              (std::vector<std::string>{"ClickImageStart", "ClickImageStop", "InformationImage"}));
    EXPECT_EQ(m_page->m_texts.size(), 22u);
    for (const auto& [id, text] : m_page->m_texts) {
        EXPECT_EQ(text, "") << id;
    }
    EXPECT_TRUE(Idle());
    EXPECT_EQ(m_page->m_strTitle, "ZAVmeter 3.6");
}

TEST_F(DialogTest, KeyboardRuleTurnsEnterAndEscapeIntoTab) {
    const struct {
        uint32_t key;
        uint32_t becomes;
    } cases[] = {{0xff0d, 0xff09},                     // Return
                 {0xff8d, 0xff09},                     // keypad Enter
                 {0xfe34, 0xff09},                     // ISO Enter
                 {0xff1b, 0xff09},                     // Escape
                 {0xff09, 0xff09},                     // Tab
                 {'a', 'a'},       {0xffbe, 0xffbe}};  // F1
    for (const auto& c : cases) {
        uint32_t key = c.key;
        EXPECT_EQ(CZAVmeterDlg::PreTranslateMessage(key), c.key != c.becomes) << c.key;
        EXPECT_EQ(key, c.becomes) << c.key;
    }
}

TEST_F(DialogTest, DeviceRunFromStartToStopWritesItsLog) {
    RegisterGenerator();
    ASSERT_TRUE(Pump([this] { return Listening(); }));
    Click("ClickImageStart");
    EXPECT_TRUE(Running());
    EXPECT_EQ(m_page->m_replaced.back(),
              R"(<img id="ClickImageStop" alt="Stop" src="res://ZAVmeter.exe/PNG/STOP.PNG" />)");
    EXPECT_FALSE(Listening()) << "no external generator connects during a device run";

    ASSERT_TRUE(Refreshes(3));
    EXPECT_EQ(m_page->m_strTitle, "ZAVmeter 3.6  -  " + kDeviceId);
    EXPECT_NE(m_page->m_texts["fBitsTested"], "");
    EXPECT_EQ(m_page->m_texts["fTimeElapsed"], "00:00:00:05");
    EXPECT_NE(m_page->m_texts["fMeter"], "");
    EXPECT_LT(m_page->m_styleTop["TSlider"], 333.0f) << "the slider moves up the scale";
    EXPECT_FALSE(fs::exists(LogFile(kDeviceId))) << "not before a minute of run time";

    Click("ClickImageStop");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(m_page->m_replaced.back(),
              R"(<img id="ClickImageStart" alt="Start" src="res://ZAVmeter.exe/PNG/START.PNG" />)");
    const std::string log = ReadFile(LogFile(kDeviceId));
    EXPECT_EQ(log.rfind("Serial      : " + kDeviceId + "\r\n", 0), 0u) << log;
    EXPECT_NE(log.find("Bits Tested : " + m_page->m_texts["fBitsTested"] + "\r\n"),
              std::string::npos)
        << "the log holds the figures of the last refresh";
    size_t lines = 0;
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_EQ(lines, 53u);
    EXPECT_EQ(log.find('\n'), log.find("\r\n") + 1) << "every line ends in CR LF";
    EXPECT_TRUE(m_dialog->m_strLogPath.empty());
    EXPECT_TRUE(Pump([this] { return Listening(); })) << "the pipe listens again after a run";
    EXPECT_TRUE(m_page->m_boxes.empty());
}

TEST_F(DialogTest, TestsGoOnWhileTheRefreshWritesThePage) {
    // The consumer waits for the refresh only while the figures are read (the refresh asks
    // the clock then): by the time they reach the page it tests again, as the test
    // generator never runs out of data.
    CCountingKernels kernels;
    m_dialog->m_engine.m_pKernels = &kernels;
    // Refreshes in real time: a clock that makes every look due would have the consumer
    // ask for a refresh whenever the ring runs empty, and wait for it while this one runs.
    m_dialog->m_engine.m_fnTickCount = &GetTickCount;
    int blocksRead = -1;
    const std::function<int64_t()> clock = m_dialog->m_fnNow;
    m_dialog->m_fnNow = [&] {
        blocksRead = kernels.m_nBlocks;
        return clock();
    };
    RegisterGenerator();
    std::vector<bool> testedMeanwhile;
    m_page->m_fnOnSetTexts = [&] {
        if (!Running() || testedMeanwhile.size() == 2) {
            return;
        }
        // Only a consumer that is still held waits out this time.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (kernels.m_nBlocks == blocksRead && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        testedMeanwhile.push_back(kernels.m_nBlocks != blocksRead);
    };
    Click("ClickImageStart");
    ASSERT_TRUE(Refreshes(2));
    Click("ClickImageStop");
    m_page->m_fnOnSetTexts = nullptr;
    m_dialog->m_fnNow = clock;
    m_dialog->m_engine.m_pKernels = &ActiveTestKernels();
    EXPECT_EQ(testedMeanwhile, (std::vector<bool>{true, true}));
}

TEST_F(DialogTest, StartWithoutDeviceShowsTheMessageAndTheStartImageComesBack) {
    Click("ClickImageStart");
    ASSERT_TRUE(Pump([this] { return !m_page->m_open.empty(); }));
    // The message, then what the class registry said.
    ASSERT_EQ(m_page->m_boxes.size(), 1u);
    EXPECT_EQ(m_page->m_boxes[0],
              "No ZAV device available for testing!\n\nthe class is not "
              "registered: class " +
                  StringFromGUID(CLSID_ZAV) + " is not registered");
    EXPECT_TRUE(Running()) << "the run ends once the user has closed the box";
    m_page->CloseBox();
    ASSERT_TRUE(Pump([this] { return Idle(); }));
    EXPECT_EQ(m_page->m_texts["fMeter"], "0.0+") << "no block tested: the meter at the bottom";
    EXPECT_EQ(m_page->m_texts["fBVal"], "0.5000000000");
    EXPECT_FALSE(fs::exists(m_root / "Documents" / "ZAVmeter.Data")) << "no device, no log";
    EXPECT_EQ(m_page->m_strTitle, "ZAVmeter 3.6");
}

TEST_F(DialogTest, ReadErrorEndsTheRunAfterTheMessageAndKeepsItsLog) {
    RegisterGenerator();
    m_env.Set("ZAV_TEST_GENERATOR_READS", "400");
    Click("ClickImageStart");
    ASSERT_TRUE(Pump([this] { return !m_dialog->m_strLogPath.empty(); }));
    ASSERT_TRUE(Pump([this] { return !m_page->m_open.empty(); }));
    EXPECT_EQ(m_page->m_boxes.back(), "ZAV device read error!\n\nerror 0x80044402");
    m_page->CloseBox();
    ASSERT_TRUE(Pump([this] { return Idle(); }));
    const std::string log = ReadFile(LogFile(kDeviceId));
    EXPECT_EQ(CountLines(log), 54u) << log;
    EXPECT_TRUE(log.ends_with("\r\n\r\nFailure     : ZAV device read error! error 0x80044402\r\n"))
        << log;
    EXPECT_NE(log.find("Bits Tested : " + m_page->m_texts["fBitsTested"] + "\r\n"),
              std::string::npos);
}

TEST_F(DialogTest, PipeWriterStartsARunAndItsCloseEndsIt) {
    ASSERT_TRUE(Connect());
    Write(65536);
    ASSERT_TRUE(Pump([this] { return Running(); })) << "the writer started a run";
    Write(10 * 65536);
    ASSERT_TRUE(Pump([this] { return m_page->m_strTitle == "ZAVmeter 3.6  -  External RNG"; }));
    ::close(m_writer);
    m_writer = -1;
    ASSERT_TRUE(Pump([this] { return Idle(); })) << "the writer's close ended the run";
    const std::string log = ReadFile(LogFile("External RNG"));
    EXPECT_EQ(log.rfind("Serial      : External RNG\r\n", 0), 0u);
    EXPECT_NE(log.find("Bits Tested : "), std::string::npos);
    EXPECT_EQ(log.find("Bits Tested : \r\n"), std::string::npos) << "the run's figures";
    EXPECT_TRUE(Pump([this] { return Listening(); }));
}

TEST_F(DialogTest, PipeRunShorterThanARefreshLeavesItsLogWithItsFigures) {
    FreezeClock();
    ASSERT_TRUE(Connect());
    Write(65536);  // as much as the FIFO holds before the run starts
    ASSERT_TRUE(Pump([this] { return Running(); }));
    Write(100000 - 65536);  // the rest of a chunk is not tested
    Disconnect();
    ASSERT_TRUE(Pump([this] { return Idle(); }));
    EXPECT_EQ(m_page->m_strTitle, "ZAVmeter 3.6  -  External RNG");
    EXPECT_EQ(m_page->m_texts["fBitsTested"], "524E+3") << "the final figures are on the page";
    const std::string log = ReadFile(LogFile("External RNG"));
    EXPECT_NE(log.find("Bits Tested : 524E+3\r\n"), std::string::npos) << log;
    EXPECT_EQ(CountLines(log), 53u) << "no failure line after a writer's close";
}

TEST_F(DialogTest, LogOfAPipeRunIsWrittenLastWithTheFiguresOfItsEnd) {
    FreezeClock();
    ASSERT_TRUE(Connect());
    Write(65536);
    ASSERT_TRUE(Pump([this] { return Running(); }));
    Write(3 * 65536);
    m_ticks += 1000;  // the next block brings a refresh, the last one during the run
    Write(65536);
    ASSERT_TRUE(Refreshes(1));
    const std::string during = m_page->m_texts["fBitsTested"];
    Write(3 * 65536);
    Disconnect();
    ASSERT_TRUE(Pump([this] { return Idle(); }));
    EXPECT_NE(m_page->m_texts["fBitsTested"], during);
    EXPECT_EQ(m_page->m_texts["fBitsTested"], "4.19E+6") << "all eight chunks were tested";
    const std::string log = ReadFile(LogFile("External RNG"));
    EXPECT_NE(log.find("Bits Tested : 4.19E+6\r\n"), std::string::npos) << log;
}

TEST_F(DialogTest, PipeRunStoppedBeforeItsFirstRefreshLeavesItsLog) {
    FreezeClock();
    ASSERT_TRUE(Connect());
    Write(65536);
    ASSERT_TRUE(Pump([this] { return Running(); }));
    Write(65536);
    Click("ClickImageStop");
    EXPECT_EQ(m_page->m_strTitle, "ZAVmeter 3.6  -  External RNG");
    EXPECT_NE(m_page->m_texts["fMeter"], "") << "the stop shows the run's final figures";
    const std::string log = ReadFile(LogFile("External RNG"));
    EXPECT_NE(log.find("Bits Tested : " + m_page->m_texts["fBitsTested"] + "\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(CountLines(log), 53u) << "a stop is no failure";
}

TEST_F(DialogTest, DeviceRunStoppedBeforeItsFirstRefreshLeavesItsLog) {
    FreezeClock();
    RegisterGenerator();
    Click("ClickImageStart");
    // The generator has been read: the producer knows the device, the window does not yet.
    void* module = ::dlopen(TEST_GENERATOR_PATH, RTLD_NOW);  // the module the run loads
    const auto reads =
        module ? reinterpret_cast<int (*)()>(::dlsym(module, "ZavTestGeneratorReads")) : nullptr;
    ASSERT_NE(reads, nullptr);
    ASSERT_TRUE(Pump([&] { return reads() > 0; }));
    Click("ClickImageStop");
    ::dlclose(module);
    EXPECT_EQ(m_page->m_strTitle, "ZAVmeter 3.6  -  " + kDeviceId);
    const std::string log = ReadFile(LogFile(kDeviceId));
    EXPECT_EQ(log.rfind("Serial      : " + kDeviceId + "\r\n", 0), 0u) << log;
    EXPECT_EQ(CountLines(log), 53u);
}

TEST_F(DialogTest, APipeRunThatPausesAfterABurstIsStillRefreshed) {
    FreezeClock();
    ASSERT_TRUE(Connect());
    Write(65536);
    ASSERT_TRUE(Pump([this] { return Running(); }));
    Write(2 * 65536);  // and then nothing, with the pipe held open
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the burst is tested
    m_ticks += 1000;                                              // a second later
    ASSERT_TRUE(Refreshes(1)) << "no data, no refresh";
    EXPECT_EQ(m_page->m_texts["fBitsTested"], "1.57E+6");
    Click("ClickImageStop");
}

TEST_F(DialogTest, LogThatCannotBeWrittenIsSaidInTheWindowOnceARun) {
    const fs::path data = m_root / "Documents" / "ZAVmeter.Data";
    fs::create_directories(data.parent_path());
    std::ofstream(data) << "a file where the folder belongs";
    RegisterGenerator();
    for (int run = 1; run <= 2; ++run) {
        Click("ClickImageStart");
        for (const int64_t runTime : {5, 60, 960}) {  // two scheduled rewrites fail
            m_runTime = runTime;
            ASSERT_TRUE(Refreshes(1));
        }
        Click("ClickImageStop");  // and the last one
        ASSERT_EQ(m_page->m_boxes.size(), static_cast<size_t>(run));
        EXPECT_EQ(m_page->m_boxes.back(), "Cannot write the test log " +
                                              LogFile(kDeviceId).string() + ":\nthe folder " +
                                              data.string() + " is a file");
        m_runTime = 5;
    }
}

TEST_F(DialogTest, StoppedPipeRunCutsItsWriterOffAndAStaleNoticeStopsNoNewRun) {
    RegisterGenerator();
    ASSERT_TRUE(Connect());
    Write(65536);
    ASSERT_TRUE(Pump([this] { return Running(); }));
    Click("ClickImageStop");  // the pipe source reports its end during the stop
    EXPECT_TRUE(Idle());
    Click("ClickImageStart");  // before the notice is handled: a device run
    ASSERT_TRUE(Refreshes(2));
    EXPECT_TRUE(Running()) << "the old notice did not end the new run";
    EXPECT_EQ(m_page->m_strTitle, "ZAVmeter 3.6  -  " + kDeviceId);
    char byte = 0;
    EXPECT_EQ(::write(m_writer, &byte, 1), -1) << "the stopped run's writer is cut off";
    Click("ClickImageStop");
}

TEST_F(DialogTest, WriterThatComesDuringAPipeRunWaitsForARunOfItsOwn) {
    RecordRuns();
    ASSERT_TRUE(Pump([this] { return Listening(); }));
    CWriterProcess first(Pipe(), {.value = 0x00, .bytes = 2 * kChunk, .hold = true});
    ASSERT_TRUE(TestedInRun(1, 2 * kChunk));
    CWriterProcess second(Pipe(), {.value = 0xFF, .bytes = kChunk, .hold = true});
    EXPECT_TRUE(second.BlockedInOpen()) << "the second writer does not join the first's run";
    first.Release();  // it closes the pipe: its run ends
    ASSERT_TRUE(TestedInRun(2, kChunk)) << "the second writer starts a run of its own";
    EXPECT_EQ(m_page->m_strTitle, "ZAVmeter 3.6  -  External RNG");
    second.Release();
    ASSERT_TRUE(Ends(first));
    ASSERT_TRUE(Ends(second));
    ASSERT_TRUE(Pump([this] { return Idle(); }));
    EXPECT_EQ(Runs(), (std::vector<double>{2 * kChunk, kChunk}));
    EXPECT_EQ(first.Status(), kWritten);
    EXPECT_EQ(second.Status(), kWritten);
}

TEST_F(DialogTest, WritersStartedOneAfterAnotherEachGetARunOfTheirOwn) {
    // Each writer starts as the one before it ends, while that one's run is still ending,
    // and lets SIGPIPE end it as most programs do.
    RecordRuns();
    ASSERT_TRUE(Pump([this] { return Listening(); }));
    constexpr int kWriters = 8;
    std::vector<std::string> statuses;
    auto writer = std::make_unique<CWriterProcess>(
        Pipe(), CWriterProcess::SOptions{.value = 1, .hold = true, .ignoreSigpipe = false});
    for (int run = 1; run <= kWriters; ++run) {
        ASSERT_TRUE(TestedInRun(run, kChunk)) << "run " << run << ": writer " << writer->Status();
        writer->Release();
        ASSERT_TRUE(Ends(*writer));
        statuses.push_back(writer->Status());
        if (run < kWriters) {
            writer = std::make_unique<CWriterProcess>(
                Pipe(),
                CWriterProcess::SOptions{
                    .value = static_cast<uint8_t>(run + 1), .hold = true, .ignoreSigpipe = false});
        }
    }
    ASSERT_TRUE(Pump([this] { return Idle(); }));
    EXPECT_EQ(statuses, std::vector<std::string>(kWriters, kWritten));
    EXPECT_EQ(Runs(), std::vector<double>(kWriters, kChunk));
}

TEST_F(DialogTest, WriterThatHoldsThePipeKeepsItsRunAndStopCutsItOff) {
    RecordRuns();
    ASSERT_TRUE(Pump([this] { return Listening(); }));
    CWriterProcess holding(
        Pipe(), {.value = 1, .bytes = kChunk, .hold = true, .bytesAfterRelease = kChunk});
    ASSERT_TRUE(TestedInRun(1, kChunk));
    EXPECT_TRUE(Running()) << "the writer holds the pipe open: its run goes on";
    Click("ClickImageStop");
    CWriterProcess next(Pipe(), {.value = 2, .bytes = kChunk, .hold = true});
    ASSERT_TRUE(TestedInRun(2, kChunk)) << "the next writer gets the next run";
    holding.Release();
    ASSERT_TRUE(Ends(holding));
    EXPECT_EQ(holding.Status(), CWriterProcess::Exit(CWriterProcess::kCutOff));
    next.Release();
    ASSERT_TRUE(Ends(next));
    ASSERT_TRUE(Pump([this] { return Idle(); }));
    EXPECT_EQ(Runs(), (std::vector<double>{kChunk, kChunk})) << "the stopped writer fed no run";
}

TEST_F(DialogTest, StaleRegularFileInThePipesPlaceIsReplacedByTheFifo) {
    testing::internal::CaptureStderr();
    RestartWithTheNameTaken([this] { std::ofstream(Pipe()) << "bytes of an early writer"; });
    ASSERT_TRUE(Pump([this] { return fs::is_fifo(Pipe()) && Listening(); }));
    m_dialog->m_listener.Stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZAVmeter: removed the stale regular file " +
                                                          Pipe() + ", which had the FIFO's name\n");
    EXPECT_TRUE(m_page->m_boxes.empty());
}

TEST_F(DialogTest, PipeThatCannotBeMadeIsToldOnceInTheWindow) {
    RestartWithTheNameTaken([this] { fs::create_directory(Pipe()); });
    ASSERT_TRUE(Pump([this] { return !m_page->m_boxes.empty(); }));
    EXPECT_EQ(m_page->m_boxes, std::vector<std::string>{"External generators cannot connect:\n"
                                                        "cannot make the FIFO " +
                                                        Pipe() + ": a folder has that name"});
    EXPECT_TRUE(fs::is_directory(Pipe())) << "the folder is left alone";

    // The end of every run starts a new listener; it does not tell it again.
    m_page->CloseBox();
    RegisterGenerator();
    Click("ClickImageStart");
    ASSERT_TRUE(Refreshes(1));
    Click("ClickImageStop");
    m_dialog->m_listener.Stop();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(m_page->m_boxes.size(), 1u);
}

TEST_F(DialogTest, SuspendEndsARunAndWritesItsLogButDoesNothingWhileIdle) {
    m_dialog->OnPowerBroadcast(CZAVmeterDlg::PBT_APMSUSPEND);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(m_page->m_replaced.empty());

    RegisterGenerator();
    Click("ClickImageStart");
    ASSERT_TRUE(Refreshes(2));
    m_dialog->OnPowerBroadcast(7);  // resumed from suspend: no matter
    EXPECT_TRUE(Running());
    m_dialog->OnPowerBroadcast(CZAVmeterDlg::PBT_APMSUSPEND);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(fs::exists(LogFile(kDeviceId)));
}

TEST_F(DialogTest, ClosingDuringARunWritesItsLogAndClosingAfterStopWritesNothing) {
    RegisterGenerator();
    Click("ClickImageStart");
    ASSERT_TRUE(Refreshes(2));
    const fs::path log = LogFile(kDeviceId);
    m_dialog.reset();
    EXPECT_TRUE(fs::exists(log)) << "closing wrote the running run's log";

    m_page = std::make_unique<CMemoryPage>(m_page->m_strDocuments, m_page->m_strTemp);
    MakeDialog();
    Click("ClickImageStart");
    ASSERT_TRUE(Refreshes(2));
    Click("ClickImageStop");
    fs::remove(log);
    m_dialog.reset();
    EXPECT_FALSE(fs::exists(log)) << "the stop wrote it; closing does not again";
}

TEST_F(DialogTest, LogIsRewrittenAtOneMinuteAndEveryFifteenMinutesAfter) {
    // One refresh falls due per step: more could come in one turn of the main loop, and a
    // second at 5000 s would take the rewrite due at 5001 s.
    FreezeClock();
    RegisterGenerator();
    Click("ClickImageStart");
    const struct {
        int64_t runTime;
        bool written;
    } steps[] = {{5, false},   {59, false},  {60, true},    {61, false},
                 {959, false}, {960, true},  {1000, false}, {1860, true},
                 {5000, true}, {5001, true}, {5002, false}, {5901, true}};
    for (const auto& step : steps) {
        m_runTime = step.runTime;
        ASSERT_TRUE(RefreshOnce());
        const fs::path log = LogFile(kDeviceId);
        EXPECT_EQ(fs::remove(log), step.written) << "run time " << step.runTime;
    }
    Click("ClickImageStop");
}

TEST_F(DialogTest, InformationImageWritesTheDocumentationAndOpensIt) {
    std::string expected;
    ASSERT_TRUE(MeterResource(kDocumentationResource, expected));
    const fs::path doc = m_root / "tmp" / "ZAVmeterDoc.html";
    Click("InformationImage");
    Click("InformationImage");
    EXPECT_EQ(ReadFile(doc), expected);
    EXPECT_EQ(m_page->m_opened, (std::vector<std::string>{doc.string(), doc.string()}));
    EXPECT_TRUE(m_page->m_boxes.empty());

    m_page->m_bCanOpen = false;
    Click("InformationImage");
    ASSERT_EQ(m_page->m_boxes.size(), 1u);
    EXPECT_EQ(m_page->m_boxes[0], "Cannot open " + doc.string() + ":\nno program for it");
}

TEST_F(DialogTest, SecondMeterCannotTakeThePipeAndStillTestsTheDevice) {
    CMemoryPage page((m_root / "Documents").string(), (m_root / "tmp").string());
    ASSERT_TRUE(Pump([this] { return Listening(); }));
    {
        CZAVmeterDlg second(page, (m_root / "run").string());
        second.OnInitDialog();
        second.m_listener.Stop();  // it has given up: the pipe belongs to the first meter
        EXPECT_FALSE(second.m_pipe.Owned());
        RegisterGenerator();
        second.OnPageClick("ClickImageStart");
        EXPECT_TRUE(page.ElementExists("ClickImageStop"));
        second.OnPageClick("ClickImageStop");
        EXPECT_TRUE(page.m_boxes.empty());
    }
    EXPECT_TRUE(Listening()) << "the first meter still listens";
}

}  // namespace
