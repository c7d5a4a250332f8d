#include "TestLog.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ScopedTimeZone.h"

namespace {

namespace fs = std::filesystem;

class TestLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zavlog.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

TEST_F(TestLogTest, FileIsNamedBySourceAndLocalDateInTheDataFolder) {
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

TEST_F(TestLogTest, LinesEndInCarriageReturnAndLineFeedAndFailuresSayWhy) {
    const fs::path file = m_root / "log.txt";
    std::ofstream(file) << "an older and much longer report\n";
    std::string error;
    ASSERT_TRUE(WriteLogFile(file.string(), "a\n\nb\n", error)) << error;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a\r\n\r\nb\r\n");

    const std::string missing = (m_root / "no" / "log.txt").string();
    EXPECT_FALSE(WriteLogFile(missing, "a\n", error));
    EXPECT_EQ(error, "cannot write the test log " + missing + ": No such file or directory");
}

}  // namespace
