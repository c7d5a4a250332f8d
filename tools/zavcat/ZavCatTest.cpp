// zavcat: the byte count, and the program over the simulated bus through the registered
// library.

#include "tools/common/ByteCount.h"
#include "zavlib/client/ZavGeneration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "testing/IsolatedRegistry.h"

extern char** environ;

namespace {

using zav::tools::ParseByteCount;

TEST(ZavCatTest, ByteCountsTakeBinarySuffixes) {
    const std::pair<const char*, std::optional<uint64_t>> cases[] = {
        {"1", 1},
        {"256", 256},
        {"1K", 1024},
        {"256M", 268435456},
        {"3G", 3221225472},
        {"4611686018427387904", uint64_t{1} << 62},
        {"4194304G", uint64_t{1} << 52},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"1k", std::nullopt},
        {"-1", std::nullopt},
        {"1.5M", std::nullopt},
        {"12X", std::nullopt},
        {"4611686018427387905", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, count] : cases) {
        EXPECT_EQ(ParseByteCount(text), count) << text;
    }
}

TEST(ZavCatTest, ReadsAreTheLargestOfTheGeneration) {
    EXPECT_EQ(LargestReadOfDevice("KTR1A000"), 8192);
    EXPECT_EQ(LargestReadOfDevice("KTR3B0007"), 8192);
    EXPECT_EQ(LargestReadOfDevice("KTR6C0001"), 8192);
    EXPECT_EQ(LargestReadOfDevice("KTR7A0001"), 65536);
    EXPECT_EQ(LargestReadOfDevice("KTR9E0001"), 65536);
}

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// zavcat as a process, with the library registered in an isolated registry.
class ZavCatProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_registry.Folder().empty());
        ASSERT_TRUE(CIsolatedRegistry::RegisterForUser(REGSVR_PATH, ZAVLIB_PATH));
    }
    // Runs "zavcat ARGS" under the given ZAV_SIMULATOR, its stdout into a file, unless
    // `pipeTo` names a command that reads it.
    Result Run(const std::string& simulator, const std::string& args,
               const std::string& pipeTo = "") {
        const auto out = m_registry.Folder() / "out";
        const auto err = m_registry.Folder() / "err";
        std::string command = "ZAV_SIMULATOR='" + simulator + "' '" + ZAVCAT_PATH + "' " + args +
                              " 2> '" + err.string() + "'";
        command += pipeTo.empty() ? " > '" + out.string() + "'"
                                  : " | " + pipeTo + " > '" + out.string() + "'";
        // The pipe's status is zavcat's, not the reader's.
        command = "bash -o pipefail -c \"" + command + "\"";
        const int status = std::system(command.c_str());
        Result result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadFile(out);
        result.err = ReadFile(err);
        return result;
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    CIsolatedRegistry m_registry;
};

TEST_F(ZavCatProcessTest, WritesExactlyTheBytesAskedForReproducibly) {
    for (const char* device : {"KTR7A0001:seed=4", "KTR3B0007:seed=4"}) {
        SCOPED_TRACE(device);
        const Result first = Run(device, "-n 100001");
        EXPECT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(first.err, "");
        EXPECT_EQ(first.out.size(), 100001u);
        const Result second = Run(device, "-n 100001");
        EXPECT_EQ(first.out, second.out);
    }
    EXPECT_NE(Run("KTR7A0001:seed=4", "-n 1K").out, Run("KTR7A0001:seed=5", "-n 1K").out);
}

TEST_F(ZavCatProcessTest, FailuresSayWhyAndAClosedPipeEndsQuietly) {
    const struct {
        const char* simulator;
        const char* args;
        const char* pipeTo;
        int exitCode;
        const char* err;
    } cases[] = {
        {"", "-n 10", "", 1, "zavcat: ZAV device not found or already in use.\n"},
        {"KTR7A0001:busy", "", "", 1, "zavcat: ZAV device not found or already in use.\n"},
        {"KTR7A0001:unplug=300000", "", "", 1, "zavcat: ZAV I/O error.\n"},
        {"KTR7A0001", "", "head -c 100000", 0, ""},
        {"KTR7A0001", "-n 0", "", 2, "zavcat: bad byte count '0' (see zavcat --help)\n"},
        {"KTR7A0001", "--bytes", "", 2, "zavcat: unknown argument '--bytes' (see zavcat --help)\n"},
        {"KTR7A0001", "-n", "", 2, "zavcat: -n needs a byte count (see zavcat --help)\n"},
        {"KTR7A0001", "-n 5 more", "", 2, "zavcat: unknown argument 'more' (see zavcat --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.simulator) + " " + c.args);
        const Result result = Run(c.simulator, c.args, c.pipeTo);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
    }
    const Result unplugged = Run("KTR7A0001:unplug=300000", "");
    EXPECT_EQ(unplugged.out.size(), 262144u);  // the whole reads before the failing one
}

TEST_F(ZavCatProcessTest, ANonBlockingPipeIsWaitedFor) {
    const std::string expected = Run("KTR7A0001:seed=4", "-n 300000").out;
    ASSERT_EQ(expected.size(), 300000u);

    // The pipe's write end non-blocking, as a reader may leave it: zavcat fills it and then
    // finds it full until the reader below begins.
    int fds[2] = {-1, -1};
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string err = (m_registry.Folder() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::setenv("ZAV_SIMULATOR", "KTR7A0001:seed=4", 1);
    char* argv[] = {const_cast<char*>(ZAVCAT_PATH), const_cast<char*>("-n"),
                    const_cast<char*>("300000"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ZAVCAT_PATH, &actions, nullptr, argv, environ);
    ::unsetenv("ZAV_SIMULATOR");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ASSERT_EQ(spawned, 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string out;
    char buffer[4096];
    for (ssize_t n = 0; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ASSERT_GT(n, 0);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(err), "");
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
}

TEST_F(ZavCatProcessTest, HelpNamesTheSimulator) {
    const Result help = Run("", "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("ZAV_SIMULATOR"), std::string::npos);
    EXPECT_NE(help.out.find("-n BYTES"), std::string::npos);
}

}  // namespace
