/*
 * Tests CMeterPipe in a fresh temporary folder whose subfolder "run" does not exist yet, so Claim
 * has to create it. The tests cover taking the ownership, refusing a second meter and handing over
 * once the owner is gone. They check exact modes whatever the umask, and they check that unsafe
 * folders and names taken by other files are refused. They follow bytes through the FIFO and test
 * Renew's separation of runs with writer child processes. DefaultFolder is tested separately
 * against several values of XDG_RUNTIME_DIR.
 */
#include "platform/pipe/MeterPipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "testing/WriterProcess.h"

namespace {

namespace fs = std::filesystem;

//! Reads from the non-blocking `fd` until `size` bytes or the end of the stream have come,
//! waiting at most ten seconds for each piece.
std::string ReadUpTo(int fd, size_t size) {
    std::string got;
    char buffer[4096];
    while (got.size() < size) {
        pollfd set{fd, POLLIN, 0};
        // A timeout or a poll error ends the read with whatever has come so far.
        if (::poll(&set, 1, 10000) <= 0) {
            break;
        }
        // Asking for at most the bytes still wanted keeps the result from going past `size`.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - got.size()));
        // 0 means end of stream once every writer has closed, and a negative result also covers
        // EAGAIN on this non-blocking descriptor. For example, ReadUpTo(reader, 2000) below gets
        // 1000 bytes, then 0, and returns those 1000.
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

//! Waits at most ten seconds for the writer to end.
bool Ends(CWriterProcess& writer) {
    // Checks Ended every millisecond until the deadline; the result is a final check, so a writer
    // that ends at the deadline still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!writer.Ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return writer.Ended();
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
    // With the umask at 0 these exact bits show that mkdir and EnsureFifo's chmod set them, rather
    // than a umask narrowing them.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    const struct stat fifo = Stat(first->Path());
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    EXPECT_EQ(fifo.st_mode & 07777, 0600u);
    // Owned() is already true, so this call skips PrepareFolder and TakeLock and runs only
    // EnsureFifo.
    EXPECT_TRUE(first->Claim(error)) << "claiming again keeps the ownership";

    CMeterPipe second(m_folder);
    // The second object opens the lock file anew. flock with LOCK_NB then fails with EWOULDBLOCK,
    // even inside the same process, which yields the Busy message.
    EXPECT_FALSE(second.Claim(error));
    EXPECT_EQ(error, "another running meter owns the pipe " + first->Path());
    EXPECT_FALSE(second.Owned());

    // The first meter ends: its lock goes with it and the second takes over its FIFO.
    first.reset();
    // Destroying the first object closed its lock descriptor and so released the flock.
    ASSERT_TRUE(second.Claim(error)) << error;
    // EnsureFifo keeps an existing FIFO of this user, so the inode is unchanged.
    EXPECT_EQ(Stat(second.Path()).st_ino, fifo.st_ino) << "the FIFO left behind is reused";
}

TEST_F(MeterPipeTest, ReusedFifoGetsMode0600) {
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    const std::string path = m_folder + "/ZAVmeter";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The FIFO is loosened to 0666; Claim has to chmod it back to 0600.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    CMeterPipe pipe(m_folder);
    std::string error;
    ASSERT_TRUE(pipe.Claim(error)) << error;
    EXPECT_EQ(Stat(path).st_mode & 07777, 0600u);
}

TEST_F(MeterPipeTest, RefusesUnsafeFolders) {
    std::string error;
    {
        ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
        // Write bits for group or others trip the (mode & 022) check in PrepareFolder.
        ASSERT_EQ(::chmod(m_folder.c_str(), 0777), 0);
        CMeterPipe pipe(m_folder);
        EXPECT_FALSE(pipe.Claim(error));
        EXPECT_EQ(error, m_folder + " is not a folder private to this user");
        // The mode is restored so that the link in the next block points to a folder that would
        // otherwise pass.
        ASSERT_EQ(::chmod(m_folder.c_str(), 0700), 0);
    }
    {
        const std::string link = (m_root / "link").string();
        ASSERT_EQ(::symlink(m_folder.c_str(), link.c_str()), 0);
        // mkdir through the link fails with EEXIST, and then lstat sees the link itself, not a
        // directory.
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
    // A non-blocking open for writing succeeds only because a read end is already open.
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

TEST_F(MeterPipeTest, StaleRegularFileGivesWayToTheFifoAndOtherFilesAreRefused) {
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    const std::string path = m_folder + "/ZAVmeter";
    const std::string target = (m_root / "target").string();
    std::ofstream(target) << "kept";
    // When `cause` is null, Claim must succeed; otherwise `error` must end with that exact cause.
    const struct Case {
        const char* name;
        std::function<void()> make;
        const char* cause;  // nullptr: the FIFO takes the name
    } cases[] = {
        {"regular file", [&] { std::ofstream(path) << "bytes of a writer"; }, nullptr},
        {"empty regular file", [&] { std::ofstream{path}; }, nullptr},
        {"folder", [&] { fs::create_directory(path); }, "a folder has that name"},
        {"symbolic link", [&] { fs::create_symlink(target, path); },
         "a symbolic link has that name"},
        {"socket", [&] { ASSERT_EQ(::mknod(path.c_str(), S_IFSOCK | 0600, 0), 0); },
         "a file that is neither a FIFO nor a regular file has that name"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case left at the name, whether a FIFO or a folder.
        fs::remove_all(path);
        c.make();
        // The inode is kept to prove that a refused name is left as it was.
        const ino_t before = Stat(path).st_ino;
        // Each case builds a new pipe object, and the previous one released its lock at the end of
        // its iteration, so no case sees Busy.
        CMeterPipe pipe(m_folder);
        std::string error;
        std::string notice;
        const bool claimed = pipe.Claim(error, &notice);
        EXPECT_EQ(claimed, c.cause == nullptr) << c.name << ": " << error;
        // Every failure here comes from the name, never from the lock.
        EXPECT_FALSE(pipe.Busy()) << c.name;
        if (c.cause == nullptr) {
            EXPECT_TRUE(S_ISFIFO(Stat(path).st_mode)) << c.name;
            EXPECT_EQ(Stat(path).st_mode & 07777, 0600u) << c.name;
            EXPECT_EQ(notice,
                      "removed the stale regular file " + path + ", which had the FIFO's name");
        } else {
            EXPECT_EQ(error, "cannot make the FIFO " + path + ": " + c.cause);
            EXPECT_EQ(Stat(path).st_ino, before) << c.name << " is left alone";
            EXPECT_EQ(notice, "");
        }
    }
    std::ifstream kept(target);
    std::string text;
    // The symbolic link was not followed, so its target keeps its content.
    EXPECT_TRUE(kept >> text && text == "kept") << "the link's target is untouched";
}

TEST_F(MeterPipeTest, RenewedFifoKeepsLaterWritersWaitingForTheNextReadEnd) {
    CMeterPipe pipe(m_folder);
    std::string error;
    ASSERT_TRUE(pipe.Claim(error)) << error;
    int reader = pipe.OpenReadEnd(error);
    ASSERT_GE(reader, 0) << error;
    // The temporary object never claimed the pipe, so Owned() is false and Renew refuses.
    EXPECT_FALSE(CMeterPipe(m_folder).Renew(reader, error)) << "only the owner renews";
    // fstat(-1) fails, so Renew refuses without touching the FIFO.
    EXPECT_FALSE(pipe.Renew(-1, error)) << "no read end held: writers might wait on the FIFO";

    // The run's writer: a burst, then it holds the pipe open.
    CWriterProcess first(pipe.Path(),
                         {.value = 1, .bytes = 1000, .hold = true, .bytesAfterRelease = 1000});
    // The first 1000 bytes of the run come from its first writer, each byte being the value 1.
    EXPECT_EQ(ReadUpTo(reader, 1000), std::string(1000, '\1'));
    const ino_t oldInode = Stat(pipe.Path()).st_ino;
    // Renew happens while `reader` still holds the old FIFO open; the name then moves to a new
    // inode with mode 0600.
    ASSERT_TRUE(pipe.Renew(reader, error)) << error;
    EXPECT_NE(Stat(pipe.Path()).st_ino, oldInode);
    EXPECT_EQ(Stat(pipe.Path()).st_mode & 07777, 0600u);

    CWriterProcess second(pipe.Path(), {.value = 2, .bytes = 1000});
    // The new FIFO has no read end, so the second writer's open waits.
    EXPECT_TRUE(second.BlockedInOpen()) << "a later writer waits for the next read end";
    // `reader` is on the old inode while the name is on the new one, so the device and inode
    // comparison fails.
    EXPECT_FALSE(pipe.Renew(reader, error)) << "the read end held is not the named FIFO's";
    EXPECT_EQ(error, "cannot renew the FIFO " + pipe.Path() + ": its read end is not held open");

    ::close(reader);  // the run ends
    // After the close, the first writer's remaining bytes go to a FIFO with no reader. With
    // SIGPIPE ignored, the write fails with EPIPE.
    first.Release();
    ASSERT_TRUE(Ends(first));
    EXPECT_EQ(first.Status(), CWriterProcess::Exit(CWriterProcess::kCutOff))
        << "the run's writer does not feed the next read end";
    EXPECT_FALSE(second.Ended()) << "still waiting";

    // Opening the new FIFO's read end lets the second writer's open return.
    reader = pipe.OpenReadEnd(error);
    ASSERT_GE(reader, 0) << error;
    // Asking for 2000 bytes yields only the second writer's 1000 and then end of stream; none of
    // the first writer's later bytes appear.
    EXPECT_EQ(ReadUpTo(reader, 2000), std::string(1000, '\2')) << "the second writer's bytes alone";
    ::close(reader);
    ASSERT_TRUE(Ends(second));
    EXPECT_EQ(second.Status(), CWriterProcess::Exit(CWriterProcess::kWritten));
}

// An absolute existing directory is used as it is. An unset variable, a relative path (not
// starting with '/') or a path that stat cannot find all fall back to /tmp/zavmeter-UID.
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
    // Restores the environment so later tests see the original XDG_RUNTIME_DIR.
    if (saved != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", saved, 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
