#include "MeterPipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Waits until the thread `tid` of this process sleeps inside openat(2), the way a writer of
// a FIFO without a reader does.
bool BlockedInOpen(const std::atomic<pid_t>& tid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (tid != 0) {
            std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
            long number = -1;
            if (syscall >> number && number == SYS_openat) {
                return true;
            }
        }
        std::this_thread::yield();
    }
    return false;
}

class MeterPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);  // a writer cut off must see EPIPE, not die
        std::string pattern = (fs::temp_directory_path() / "zavpipe.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_folder = (m_root / "run").string();
    }
    void TearDown() override { fs::remove_all(m_root); }

    static struct stat Stat(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }

    fs::path m_root;
    std::string m_folder;
};

TEST_F(MeterPipeTest, FirstOwnerCreatesAPrivateFifoAndASecondMeterIsRefused) {
    const mode_t saved = ::umask(0);  // the modes must not depend on the umask
    std::string error;
    auto first = std::make_unique<CMeterPipe>(m_folder);
    ASSERT_TRUE(first->Claim(error)) << error;
    ::umask(saved);
    EXPECT_TRUE(first->Owned());
    EXPECT_EQ(first->Path(), m_folder + "/ZAVmeter");
    const struct stat folder = Stat(m_folder);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    const struct stat fifo = Stat(first->Path());
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    EXPECT_EQ(fifo.st_mode & 07777, 0600u);
    EXPECT_TRUE(first->Claim(error)) << "claiming again keeps the ownership";

    CMeterPipe second(m_folder);
    EXPECT_FALSE(second.Claim(error));
    EXPECT_EQ(error, "another running meter owns the pipe " + first->Path());
    EXPECT_FALSE(second.Owned());

    // The first meter ends: its lock goes with it and the second takes over its FIFO.
    first.reset();
    ASSERT_TRUE(second.Claim(error)) << error;
    EXPECT_EQ(Stat(second.Path()).st_ino, fifo.st_ino) << "the FIFO left behind is reused";
}

TEST_F(MeterPipeTest, ReusedFifoGetsMode0600) {
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    const std::string path = m_folder + "/ZAVmeter";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    CMeterPipe pipe(m_folder);
    std::string error;
    ASSERT_TRUE(pipe.Claim(error)) << error;
    EXPECT_EQ(Stat(path).st_mode & 07777, 0600u);
}

TEST_F(MeterPipeTest, RefusesUnsafeFoldersAndNamesTakenByOtherFiles) {
    std::string error;
    {
        ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(m_folder.c_str(), 0777), 0);
        CMeterPipe pipe(m_folder);
        EXPECT_FALSE(pipe.Claim(error));
        EXPECT_EQ(error, m_folder + " is not a folder private to this user");
        ASSERT_EQ(::chmod(m_folder.c_str(), 0700), 0);
    }
    {
        const std::string path = m_folder + "/ZAVmeter";
        std::ofstream(path) << "not a pipe";
        CMeterPipe pipe(m_folder);
        EXPECT_FALSE(pipe.Claim(error));
        EXPECT_EQ(error, path + " exists and is not a FIFO of this user");
        EXPECT_TRUE(S_ISREG(Stat(path).st_mode)) << "someone else's file is left alone";
    }
    {
        const std::string link = (m_root / "link").string();
        ASSERT_EQ(::symlink(m_folder.c_str(), link.c_str()), 0);
        CMeterPipe pipe(link);
        EXPECT_FALSE(pipe.Claim(error)) << "a symbolic link is not a private folder";
    }
}

TEST_F(MeterPipeTest, BytesWrittenReachTheReadEnd) {
    CMeterPipe pipe(m_folder);
    std::string error;
    ASSERT_TRUE(pipe.Claim(error)) << error;
    const int reader = pipe.OpenReadEnd(error);
    ASSERT_GE(reader, 0) << error;
    const int writer = ::open(pipe.Path().c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "abc", 3), 3);
    char buffer[8] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "abc");
    ::close(writer);
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0) << "the writer's close is the end";
    ::close(reader);
}

TEST_F(MeterPipeTest, RenewCutsOffWritersOfTheOldFifo) {
    CMeterPipe pipe(m_folder);
    std::string error;
    ASSERT_TRUE(pipe.Claim(error)) << error;
    EXPECT_FALSE(CMeterPipe(m_folder).Renew(error)) << "only the owner renews";

    // One writer is attached to a reader that has gone, another waits in open(2).
    int reader = pipe.OpenReadEnd(error);
    ASSERT_GE(reader, 0) << error;
    const int attached = ::open(pipe.Path().c_str(), O_WRONLY);
    ASSERT_GE(attached, 0);
    ::close(reader);
    std::optional<int> waiting;
    std::atomic<pid_t> openerTid{0};
    std::thread opener([&] {
        openerTid = ::gettid();
        waiting = ::open(pipe.Path().c_str(), O_WRONLY);
    });
    ASSERT_TRUE(BlockedInOpen(openerTid));

    const ino_t oldInode = Stat(pipe.Path()).st_ino;
    ASSERT_TRUE(pipe.Renew(error)) << error;
    opener.join();
    ASSERT_TRUE(waiting.has_value());
    ASSERT_GE(*waiting, 0) << "the waiting writer is let go";
    EXPECT_NE(Stat(pipe.Path()).st_ino, oldInode);
    EXPECT_EQ(Stat(pipe.Path()).st_mode & 07777, 0600u);

    reader = pipe.OpenReadEnd(error);
    ASSERT_GE(reader, 0) << error;
    for (const int writer : {attached, *waiting}) {
        errno = 0;
        EXPECT_EQ(::write(writer, "x", 1), -1);
        EXPECT_EQ(errno, EPIPE) << "an old writer does not feed the new reader";
        ::close(writer);
    }
    char c = 0;
    EXPECT_EQ(::read(reader, &c, 1), 0) << "no writer is attached to the new FIFO";
    ::close(reader);
}

TEST(MeterPipeFolderTest, RuntimeFolderOrAPrivateOneInTmp) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string fallback = "/tmp/zavmeter-" + std::to_string(::geteuid());
    struct Case {
        std::optional<std::string> runtime;
        std::string folder;
    };
    const std::string tmp = fs::temp_directory_path().string();
    for (const Case& c : {Case{tmp, tmp}, Case{std::nullopt, fallback},
                          Case{"relative/run", fallback}, Case{"/nonexistent/run", fallback}}) {
        if (c.runtime) {
            ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(CMeterPipe::DefaultFolder(), c.folder) << c.runtime.value_or("(unset)");
    }
    if (saved != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", saved, 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
