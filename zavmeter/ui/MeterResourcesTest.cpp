#include "MeterResources.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

class DocumentationPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zavdoc.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

TEST_F(DocumentationPageTest, IsWrittenByteForByteOverWhatWasThere) {
    std::string page;
    ASSERT_TRUE(MeterResource(kDocumentationResource, page));
    const fs::path file = m_root / "ZAVmeterDoc.html";
    std::ofstream(file) << "an older and much longer page, and longer still";
    std::string error;
    ASSERT_TRUE(WriteDocumentationPage(file.string(), error)) << error;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), page);
}

TEST_F(DocumentationPageTest, AFailureIsToldInGLibsWords) {
    const fs::path folder = m_root / "ZAVmeterDoc.html";
    fs::create_directories(folder / "inside");
    const std::string missing = (m_root / "gone" / "ZAVmeterDoc.html").string();
    const struct {
        std::string path;
        std::string pattern;  //!< the temporary file's name ends in six random characters
    } cases[] = {
        {missing, "Failed to create file \u201c" + missing +
                      R"(\.tmp\.[A-Za-z0-9]{6}”: No such file or directory)"},
        {folder.string(), "Failed to rename file \u201c" + folder.string() +
                              R"(\.tmp\.[A-Za-z0-9]{6}” to “)" + folder.string() +
                              "\u201d: g_rename\\(\\) failed: Is a directory"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(WriteDocumentationPage(c.path, error)) << c.path;
        EXPECT_TRUE(std::regex_match(error, std::regex(c.pattern))) << error;
    }
}

}  // namespace
