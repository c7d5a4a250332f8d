/*
 * Checks that WriteDocumentationPage replaces an existing file with the embedded documentation
 * page byte for byte, and that its failures come back in GLib's own messages. Each test works in a
 * fresh folder that SetUp makes with mkdtemp and TearDown removes with everything in it.
 */
#include "zavmeter/ui/MeterResources.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

class DocumentationPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zavdoc.XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX in place, so pattern then names the folder it
        // created.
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
    // Content already in the file, so the comparison also shows that none of it is left behind.
    std::ofstream(file) << "an older and much longer page, and longer still";
    std::string error;
    ASSERT_TRUE(WriteDocumentationPage(file.string(), error)) << error;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), page);
}

//! `error` with the six random characters that end the temporary file's name made "XXXXXX".
std::string WithoutRandomName(std::string error, const std::string& path) {
    const std::string stem = path + ".tmp.";
    const size_t at = error.find(stem);
    // The mask is applied only when six characters follow the stem: with the stem found at 10 and
    // 20 long, error must be at least 36 characters.
    if (at != std::string::npos && at + stem.size() + 6 <= error.size()) {
        error.replace(at + stem.size(), 6, "XXXXXX");
    }
    return error;
}

TEST_F(DocumentationPageTest, AFailureIsToldInGLibsWords) {
    // A non-empty folder in the file's place makes the final rename fail after the temporary file
    // is written.
    const std::string folder = (m_root / "ZAVmeterDoc.html").string();
    fs::create_directories(fs::path(folder) / "inside");
    // A missing parent folder makes creating the temporary file fail.
    const std::string missing = (m_root / "gone" / "ZAVmeterDoc.html").string();
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {missing,
         "Failed to create file \u201c" + missing + ".tmp.XXXXXX\u201d: No such file or directory"},
        {folder, "Failed to rename file \u201c" + folder + ".tmp.XXXXXX\u201d to \u201c" + folder +
                     "\u201d: g_rename() failed: Is a directory"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(WriteDocumentationPage(c.path, error)) << c.path;
        EXPECT_EQ(WithoutRandomName(error, c.path), c.message);
    }
}

}  // namespace
