/*
 * Runs the test-log helpers against real files in a folder of their own: the log's name and
 * folder, its line endings, a rewrite that keeps the mode and leaves one file, the causes given
 * when writing fails, a folder made again, and the one-line failure message. Each test gets a new
 * folder from SetUp, and TearDown removes it with all it holds.
 */
#include "zavmeter/ui/TestLog.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "text/ScopedTimeZone.h"

namespace {

namespace fs = std::filesystem;

class TestLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zavlog.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern holds the made folder's name
        // afterwards; a failed ASSERT here stops the test before it runs.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

TEST_F(TestLogTest, FileIsNamedBySourceAndLocalDateInTheDataFolder) {
    // Fixing the zone makes the local date of t the same on every machine.
    const ScopedTimeZone zone("UTC");
    const int64_t t = 1573776000;                                   // 2019-11-15 00:00 UTC
    const std::string documents = (m_root / "Documents").string();  // not there yet
    const struct {
        const char* id;
        const char* name;
    } cases[] = {{"KTR3X001", "KTR3X001_2019.11.15.txt"},
                 {"External RNG", "External RNG_2019.11.15.txt"},
                 // an id never leads out of the folder
                 {"../../etc/x", ".._.._etc_x_2019.11.15.txt"}};
    for (const auto& c : cases) {
        EXPECT_EQ(LogFilePath(documents, c.id, t), documents + "/ZAVmeter.Data/" + c.name);
    }
    EXPECT_TRUE(fs::is_directory(documents + "/ZAVmeter.Data")) << "made with its parent";
}

TEST_F(TestLogTest, LinesEndInCarriageReturnAndLineFeed) {
    const fs::path file = m_root / "log.txt";
    // The older, longer content shows that the file is replaced whole, with no tail of the old
    // report left after the new text.
    std::ofstream(file) << "an older and much longer report\n";
    std::string cause;
    ASSERT_TRUE(WriteLogFile(file.string(), "a\n\nb\n", cause)) << cause;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a\r\n\r\nb\r\n");
}

TEST_F(TestLogTest, ARewriteKeepsTheModeAndLeavesNoTemporaryFile) {
    const fs::path file = m_root / "log.txt";
    std::ofstream(file) << "an older report\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string cause;
    ASSERT_TRUE(WriteLogFile(file.string(), "a\n", cause)) << cause;
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only log.txt remains, so the new file written beside it was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 1);
}

TEST_F(TestLogTest, FailuresNameTheFolderOrTheCauseAndAFolderThatWentIsMadeAgain) {
    const fs::path data = m_root / "Documents" / "ZAVmeter.Data";
    fs::create_directories(data.parent_path());
    // A file takes the data folder's place, so writes below it cannot make their folder.
    std::ofstream(data) << "a file where the folder belongs";
    fs::create_directories(m_root / "folder.txt");
    const struct {
        fs::path file;
        std::string cause;
    } cases[] = {
        {data / "KTR7A0001_2026.12.12.txt", "the folder " + data.string() + " is a file"},
        {data / "deeper" / "log.txt",
         "the folder " + (data / "deeper").string() + " cannot be made: Not a directory"},
        {m_root / "folder.txt", "Is a directory"},
    };
    // The first case fails on the file where the folder belongs; the second fails in mkdir because
    // a parent is a file; in the third the folder exists, so the cause is the writer's own text.
    for (const auto& c : cases) {
        std::string cause;
        EXPECT_FALSE(WriteLogFile(c.file.string(), "a\n", cause)) << c.file;
        EXPECT_EQ(cause, c.cause) << c.file;
    }

    // Neither gone nor its data folder exists, so the first write fails and succeeds after the
    // folder is made again.
    const fs::path gone = m_root / "gone" / "ZAVmeter.Data" / "log.txt";
    std::string cause;
    EXPECT_TRUE(WriteLogFile(gone.string(), "a\n", cause)) << cause;
    EXPECT_TRUE(fs::exists(gone));
}

TEST_F(TestLogTest, FailureLineHoldsTheMessageOnOneLine) {
    const struct {
        const char* message;
        const char* line;
    } cases[] = {{"", ""},
                 {"ZAV device read error!\n\n", "Failure     : ZAV device read error!\n"},
                 {"No ZAV device available for testing!\n\nno device library\n",
                  "Failure     : No ZAV device available for testing! no device library\n"}};
    // Blank lines are dropped, and an empty message gives an empty line.
    for (const auto& c : cases) {
        EXPECT_EQ(LogFailureLine(c.message), c.line) << c.message;
    }
}

}  // namespace
