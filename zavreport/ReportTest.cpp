// The report tool: its texts, its cycle over the registered library on the simulated bus,
// and how the program ends.

#include "zavreport/Report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "testing/IsolatedRegistry.h"
#include "testing/ProcessRunner.h"
#include "zavlib/client/ZavClient.h"

namespace {

using namespace zav::report;

namespace fs = std::filesystem;

// Reads the file's bytes unchanged, with no newline translation, so they can be compared with the
// texts FormatReport builds; a file that cannot be opened reads as empty.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the instant from a local wall-clock time. tm_isdst = -1 lets mktime decide whether
// daylight saving applies, so LocalReportTime's localtime_r gives back the same fields and the
// file name's day is the one written here.
std::time_t Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(ReportTest, TheTextsOfOneReport) {
    // Seventeen floats are the status plus four whole channels of four. With info[i] = i / 32,
    // channel c's entropy is info[4c - 3]: channel 2 gives 5 / 32 = 0.156250. The status is 0 / 32
    // = 0, which passes.
    std::vector<float> info(17);
    for (int i = 0; i < 17; ++i) {
        info[i] = static_cast<float>(i) / 32.0f;
    }
    const ReportTime time{2026, 3, 7, 9, 5, 1};
    const ReportTexts texts = FormatReport("KTR7A0001", info, time);
    const std::string body =
        "Date / Time:                                          2026.03.07 / 09:05:01\n"
        "General Status (Expected PASS):                       PASS\n"
        "\n"
        "Channel 1 Entropy (Expected ~1.0):                    0.031250\n"
        "Channel 1 Predictability (Expected ~0.5):             0.062500\n"
        "Channel 1 Bias (Expected ~0.5):                       0.093750\n"
        "Channel 1 1st Order Autocorrelation (Expected: ~0.5): 0.125000\n"
        "\n"
        "Channel 2 Entropy (Expected ~1.0):                    0.156250\n"
        "Channel 2 Predictability (Expected ~0.5):             0.187500\n"
        "Channel 2 Bias (Expected ~0.5):                       0.218750\n"
        "Channel 2 1st Order Autocorrelation (Expected: ~0.5): 0.250000\n"
        "\n"
        "Channel 3 Entropy (Expected ~1.0):                    0.281250\n"
        "Channel 3 Predictability (Expected ~0.5):             0.312500\n"
        "Channel 3 Bias (Expected ~0.5):                       0.343750\n"
        "Channel 3 1st Order Autocorrelation (Expected: ~0.5): 0.375000\n"
        "\n"
        "Channel 4 Entropy (Expected ~1.0):                    0.406250\n"
        "Channel 4 Predictability (Expected ~0.5):             0.437500\n"
        "Channel 4 Bias (Expected ~0.5):                       0.468750\n"
        "Channel 4 1st Order Autocorrelation (Expected: ~0.5): 0.500000\n";
    // The console and file texts share the body and differ only in the header line and the file's
    // blank lines with the signature line.
    EXPECT_EQ(texts.console,
              "Internal Raw Data Runtime Report:                     KTR7A0001\n" + body);
    EXPECT_EQ(texts.file, "Internal Runtime Report:                              KTR7A0001\n" +
                              body +
                              "\n\n\n\n\nTest Technician: "
                              "____________________________________________\n");
    // Month and day are zero-padded by %02i, so the third month, seventh day gives ".03.07".
    EXPECT_EQ(ReportFilePath("/home/u/Desktop", "KTR7A0001", time),
              "/home/u/Desktop/KTR7A0001_2026.03.07_Report.txt");
    // A long desktop path is kept whole, not cut to a shorter file name.
    const std::string deep = "/home/u/" + std::string(300, 'd');
    EXPECT_EQ(ReportFilePath(deep, "KTR7A0001", time), deep + "/KTR7A0001_2026.03.07_Report.txt");
    // A slash in the serial number cannot lead out of the desktop folder.
    EXPECT_EQ(ReportFilePath("/home/u/Desktop", "KTR7/../../x", time),
              "/home/u/Desktop/KTR7_.._.._x_2026.03.07_Report.txt");

    // Anything but exactly 0 fails; a short array shows only its whole channels.
    const std::pair<float, const char*> statuses[] = {
        {0.0f, "PASS"},
        {-0.0f, "PASS"},
        {-1.0f, "FAIL"},
        {1.0f, "FAIL"},
        {std::numeric_limits<float>::quiet_NaN(), "FAIL"}};
    // -0.0f == 0.0f holds, so negative zero passes; a quiet NaN compares unequal to 0 and fails.
    for (const auto& [status, verdict] : statuses) {
        info[0] = status;
        EXPECT_NE(FormatReport("X", info, time).console.find(verdict), std::string::npos) << status;
    }
    // With n = 4 the channel loop needs 4 * c < n, and at c = 1 that is 4 < 4, false, so no
    // channel is printed; a fifth float would complete channel 1.
    const std::string shortReport = FormatReport("X", {0.0f, 1.0f, 2.0f, 3.0f}, time).console;
    EXPECT_EQ(shortReport.find("Channel"), std::string::npos);
}

// The library registered in an isolated registry, a simulated bus, a temporary desktop.
class ReportCycleTest : public ::testing::Test {
  protected:
    // Each test gets a fresh isolated registry folder with the library registered in it, and a
    // Desktop folder inside it that the cycles write into.
    void SetUp() override {
        ASSERT_FALSE(m_registry.Folder().empty());
        ASSERT_TRUE(CIsolatedRegistry::RegisterForUser(REGSVR_PATH, ZAVLIB_PATH));
        m_desktop = m_registry.Folder() / "Desktop";
        fs::create_directories(m_desktop);
    }
    // setenv changes this process's environment, so the simulator setting would otherwise carry
    // over into the next test.
    void TearDown() override { ::unsetenv("ZAV_SIMULATOR"); }

    // One cycle; returns the console text, and the warnings in `warnings`.
    std::string Cycle(CZavClient& zav, std::time_t now, std::string* warnings = nullptr) {
        // open_memstream gives streams that grow their own buffers. Closing them before reading
        // makes the text and size final; the buffers are then released with free. RunReportCycle's
        // result is not used here: tests judge it by the texts.
        char* consoleText = nullptr;
        std::size_t consoleSize = 0;
        char* warningText = nullptr;
        std::size_t warningSize = 0;
        std::FILE* console = open_memstream(&consoleText, &consoleSize);
        std::FILE* warn = open_memstream(&warningText, &warningSize);
        RunReportCycle(zav, m_desktop.string(), now, console, warn);
        std::fclose(console);
        std::fclose(warn);
        std::string result(consoleText, consoleSize);
        if (warnings != nullptr) {
            warnings->assign(warningText, warningSize);
        }
        std::free(consoleText);
        std::free(warningText);
        return result;
    }

    CIsolatedRegistry m_registry;
    fs::path m_desktop;
};

TEST_F(ReportCycleTest, AHealthyDeviceLeavesOneFileADay) {
    ::setenv("ZAV_SIMULATOR", "KTR7A0001", 1);
    CZavClient zav;
    // Fifteen seconds before midnight. +10 s stays on the same day and replaces that day's file;
    // +20 s is five seconds into the next day and starts a new file.
    const std::time_t evening = Local(2026, 5, 31, 23, 59, 45);
    std::string console = Cycle(zav, evening);
    EXPECT_NE(console.find("Internal Raw Data Runtime Report:                     KTR7A0001\n"),
              std::string::npos);
    EXPECT_NE(console.find("General Status (Expected PASS):                       PASS"),
              std::string::npos);
    EXPECT_NE(console.find("Channel 4 1st Order Autocorrelation"), std::string::npos);
    // Only the file report carries the technician line; the console one never does.
    EXPECT_EQ(console.find("Technician"), std::string::npos);

    Cycle(zav, evening + 10);
    const fs::path first = m_desktop / "KTR7A0001_2026.05.31_Report.txt";
    const std::string report = ReadFile(first);
    // rfind with position 0 can only match at the start, so this checks that the file begins with
    // the file header.
    EXPECT_EQ(report.rfind("Internal Runtime Report:", 0), 0u);
    // Finding the second cycle's time and not the first's shows that the file was replaced, not
    // appended to.
    EXPECT_NE(report.find("2026.05.31 / 23:59:55"), std::string::npos);  // the second cycle
    EXPECT_EQ(report.find("23:59:45"), std::string::npos);
    EXPECT_NE(report.find("Test Technician: "), std::string::npos);

    Cycle(zav, evening + 20);  // after midnight: a new file, the old one stays
    EXPECT_TRUE(fs::exists(m_desktop / "KTR7A0001_2026.06.01_Report.txt"));
    EXPECT_EQ(ReadFile(first), report);
    // Exactly two entries: one file per day, and no temporary file left beside them by the
    // replacing writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_desktop), fs::directory_iterator()), 2);
}

TEST_F(ReportCycleTest, AFailedHealthTestShowsAsFail) {
    ::setenv("ZAV_SIMULATOR", "KTR5C0001:healthfail", 1);
    CZavClient zav;
    // Only the status line is checked, so the current time serves.
    const std::string console = Cycle(zav, std::time(nullptr));
    EXPECT_NE(console.find("General Status (Expected PASS):                       FAIL"),
              std::string::npos);
}

TEST_F(ReportCycleTest, AStuckGeneratorReportsItsOwnFailure) {
    // Every bit a one: the device's own test fails, and its figures are those of a source
    // whose next bit is certain. The entropy of a certainty comes out as 0 * ln 0.
    ::setenv("ZAV_SIMULATOR", "KTR7A0001:bias=1", 1);
    CZavClient zav;
    const std::string console = Cycle(zav, std::time(nullptr));
    EXPECT_NE(console.find("General Status (Expected PASS):                       FAIL"),
              std::string::npos)
        << console;
    // printf's %f prints a NaN as "nan", and that is what each channel's entropy line must show.
    for (int channel = 1; channel <= 4; ++channel) {
        const std::string c = "Channel " + std::to_string(channel);
        for (const std::string& line :
             {c + " Entropy (Expected ~1.0):                    nan\n",
              c + " Predictability (Expected ~0.5):             1.000000\n",
              c + " Bias (Expected ~0.5):                       1.000000\n",
              c + " 1st Order Autocorrelation (Expected: ~0.5): 1.000000\n"}) {
            EXPECT_NE(console.find(line), std::string::npos) << line << console;
        }
    }
}

TEST_F(ReportCycleTest, ASerialNumberWithSlashesStaysInTheDesktopFolder) {
    ::setenv("ZAV_SIMULATOR", "KTR7/../../x", 1);
    CZavClient zav;
    // The folders the serial number names exist: its "/.." would really lead out.
    fs::create_directories(m_desktop / "KTR7");
    std::string warnings;
    // The desktop is <folder>/Desktop, so an unreplaced name would resolve
    // Desktop/KTR7/../../x_... to <folder>/x_..., the file checked for absence below.
    const std::string console = Cycle(zav, Local(2026, 1, 2, 12, 0, 0), &warnings);
    EXPECT_NE(console.find("Internal Raw Data Runtime Report:                     KTR7/../../x\n"),
              std::string::npos);
    // An empty warning text shows that the file write succeeded.
    EXPECT_EQ(warnings, "");
    EXPECT_TRUE(fs::exists(m_desktop / "KTR7_.._.._x_2026.01.02_Report.txt"));
    EXPECT_FALSE(fs::exists(m_registry.Folder() / "x_2026.01.02_Report.txt"));
}

TEST_F(ReportCycleTest, AnUnwritableFileCostsOnlyTheFile) {
    ::setenv("ZAV_SIMULATOR", "KTR7A0001", 1);
    CZavClient zav;
    // With the desktop folder gone, the write beside the report path fails with ENOENT, while the
    // console report is still written.
    fs::remove(m_desktop);
    std::string warnings;
    const std::string console = Cycle(zav, Local(2026, 1, 2, 12, 0, 0), &warnings);
    EXPECT_NE(console.find("PASS"), std::string::npos);
    const std::string path = (m_desktop / "KTR7A0001_2026.01.02_Report.txt").string();
    EXPECT_EQ(warnings,
              "zavreport: cannot write the report file " + path + ": No such file or directory\n");
    fs::create_directories(m_desktop);  // the next cycle tries again
    // Cycle overwrites warnings entirely, so the empty string belongs to this second cycle alone.
    Cycle(zav, Local(2026, 1, 2, 12, 0, 10), &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_TRUE(fs::exists(path));
}

// The tool runs as its own process, so its exit code and both output streams can be checked. Each
// failure must end it with code 1, one line on standard error and nothing on standard output.
TEST_F(ReportCycleTest, TheToolStopsAtOnceWithTheErrorsDescription) {
    const struct {
        const char* simulator;
        const char* message;
    } cases[] = {
        {"", "zavreport: ZAV device not found or already in use.\n"},
        {"KTR1A0001", "zavreport: ZAV stats not supported with this device.\n"},
    };
    for (const auto& c : cases) {
        const SProcessResult result =
            RunProcess({ZAVREPORT_PATH}, {.env = {{"ZAV_SIMULATOR", c.simulator}}});
        EXPECT_EQ(result.exitCode, 1) << c.simulator;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
    }
    // Without the library registered there is no generator object.
    const SProcessResult result =
        RunProcess({ZAVREPORT_PATH}, {.env = {{"XDG_DATA_HOME", "/nonexistent"}}});
    EXPECT_EQ(result.exitCode, 1);
    // Only the start of the message is fixed; rfind at position 0 tests for that prefix and leaves
    // the rest of the error text free.
    EXPECT_EQ(result.err.rfind("zavreport: the class is not registered", 0), 0u) << result.err;
}

TEST_F(ReportCycleTest, OutputThatFailsEndsTheTool) {
    const struct {
        const char* redirect;
        const char* message;
        long files;  // the full disk's cycle still writes its file; a closed output stops first
    } cases[] = {
        {"> /dev/full",
         "zavreport: cannot write the report to standard output: No space left on device\n", 1},
        {">&-", "zavreport: cannot write the report to standard output: Bad file descriptor\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        // The desktop is emptied for each case, so the file count below belongs to that case
        // alone.
        fs::remove_all(m_desktop);
        fs::create_directories(m_desktop);
        // A home of its own, so that the report file lands in the test's desktop folder.
        // A tool that runs on is ended after a minute, so that the test fails and does not hang.
        const SProcessResult result =
            RunProcess(ShellCommand(std::string("'") + ZAVREPORT_PATH + "' " + c.redirect),
                       {.env = {{"HOME", m_registry.Folder().string()},
                                {"XDG_CONFIG_HOME", "/nonexistent"},
                                {"ZAV_SIMULATOR", "KTR7A0001"}},
                        .timeout = std::chrono::minutes(1)});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.message);
        // With /dev/full the console write fails only when it is flushed, and RunReportCycle still
        // writes the file; that case leaves one file.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_desktop), fs::directory_iterator()),
                  c.files);
    }
}

}  // namespace
