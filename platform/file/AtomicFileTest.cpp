/*
 * Checks CAtomicFile on real files in a fresh folder that mkdtemp makes for each test and TearDown
 * removes. A table test traces which permission bits the replaced file ends with for each mix of
 * options. Another shows that a symbolic link is replaced rather than written through. A third
 * shows that a failed creation or rename reports its step, its errno and the strerror text. After
 * the writes, Names() confirms that no "<target>.tmp." file is left beside the target.
 */
#include "platform/file/AtomicFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zav::file::AtomicFileOptions;
using zav::file::AtomicFileStep;
using zav::file::CAtomicFile;

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zavfile.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        // A fixed umask of 022 makes "0666 less the umask" come out as 0644 in the expectations
        // below; TearDown restores the process's previous mask.
        m_oldMask = ::umask(022);
    }
    void TearDown() override {
        ::umask(m_oldMask);
        fs::remove_all(m_root);
    }

    static std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static mode_t ModeOf(const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        return st.st_mode & 07777;
    }
    //! The names in the test folder: what a write leaves behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_root)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_root;
    mode_t m_oldMask = 0;
};

TEST_F(AtomicFileTest, ReplacesTheContentAndGivesTheModeTheOptionsAsk) {
    // The options are listed as {durable, keepMode, newMode}. In "kept mode", keepMode reads 0600
    // from the existing file, and that wins over newMode 0644. In "new file, a mode of its own",
    // the file is created 0600 and then fchmod gives it 0640.
    const struct {
        const char* what;
        std::optional<mode_t> existing;  //!< the mode of the file replaced; none: a new file
        AtomicFileOptions options;
        mode_t expected;
    } cases[] = {
        {"new file, as open() makes it", std::nullopt, {false, true, std::nullopt}, 0644},
        {"new file, a mode of its own", std::nullopt, {true, true, 0640}, 0640},
        {"kept mode", 0600, {true, true, 0644}, 0600},
        {"kept mode, durable or not", 0604, {false, true, std::nullopt}, 0604},
        {"mode not kept", 0600, {false, false, std::nullopt}, 0644},
    };
    for (const auto& c : cases) {
        const fs::path file = m_root / "file.txt";
        // Each case starts without file.txt, so a case with no existing mode tests a new file;
        // removing a file that is missing is not an error.
        fs::remove(file);
        if (c.existing) {
            // The old content is longer than the new, so any stale trailing bytes would show up in
            // Read if the target were not wholly replaced.
            std::ofstream(file) << "an older and much longer content\n";
            fs::permissions(file, static_cast<fs::perms>(*c.existing));
        }
        CAtomicFile writer(file.string(), c.options);
        ASSERT_TRUE(writer.Write("new\n")) << c.what << ": " << writer.ErrorText();
        EXPECT_EQ(writer.FailedStep(), AtomicFileStep::None);
        EXPECT_EQ(Read(file), "new\n") << c.what;
        EXPECT_EQ(ModeOf(file), c.expected) << c.what;
        // The temporary was renamed over the target, so the target is the only name left in the
        // folder.
        EXPECT_EQ(Names(), std::vector<std::string>{"file.txt"}) << c.what << ": no temporary file";
    }
}

TEST_F(AtomicFileTest, ALinkIsReplacedNotWrittenThrough) {
    const fs::path linked = m_root / "linked.txt";
    std::ofstream(linked) << "old\n";
    fs::permissions(linked, static_cast<fs::perms>(0600));
    const fs::path link = m_root / "link.txt";
    // The link names linked.txt, which has mode 0600, while link.txt itself is a symbolic link.
    fs::create_symlink(linked, link);

    CAtomicFile writer(link.string());
    ASSERT_TRUE(writer.Write("new\n")) << writer.ErrorText();
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Read(link), "new\n");
    // keepMode takes the mode through stat, which follows the link, so the new regular file gets
    // 0600.
    EXPECT_EQ(ModeOf(link), 0600) << "the mode of the file the link named";
    EXPECT_EQ(Read(linked), "old\n");
}

TEST_F(AtomicFileTest, AFailureSaysItsStepAndErrorAndLeavesTheTargetAsItWas) {
    const fs::path folder = m_root / "folder.txt";
    // folder.txt is a non-empty directory. Renaming the regular temporary file over it fails with
    // EISDIR after Create, Write and the default durable sync have succeeded.
    fs::create_directories(folder / "inside");
    const struct {
        fs::path target;
        AtomicFileStep step;
        int error;
        const char* text;
    } cases[] = {
        {m_root / "missing" / "file.txt", AtomicFileStep::Create, ENOENT,
         "No such file or directory"},
        {folder, AtomicFileStep::Rename, EISDIR, "Is a directory"},
    };
    for (const auto& c : cases) {
        // With the folder "missing" absent, open fails with ENOENT in Create, before any temporary
        // file exists.
        CAtomicFile writer(c.target.string());
        EXPECT_FALSE(writer.Write("new\n")) << c.target;
        EXPECT_EQ(writer.FailedStep(), c.step) << c.target;
        EXPECT_EQ(writer.Error(), c.error) << c.target;
        EXPECT_EQ(writer.ErrorText(), c.text) << c.target;
    }
    // The directory and its content are untouched, and each writer's destructor has unlinked its
    // temporary after the failed rename.
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(Names(), std::vector<std::string>{"folder.txt"}) << "no temporary file";
}

}  // namespace
