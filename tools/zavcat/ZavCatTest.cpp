// zavcat: the byte count, and the program over the simulated bus through the registered
// library.

#include "tools/common/ByteCount.h"
#include "zavlib/client/ZavGeneration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "testing/IsolatedRegistry.h"
#include "testing/ProcessRunner.h"

namespace {

using zav::tools::ParseByteCount;

// Accepted counts are positive decimals with an optional upper-case K, M, G or T. For example,
// 256M is 256 × 1024^2 = 268435456 and 4194304G is 2^22 × 2^30 = 2^52. The cases put the ceiling
// at 2^62: that value parses, one more does not, and a twenty-digit count beyond uint64_t is
// refused as well. Zero, a bare suffix, lower case, a sign, a fraction and an unknown suffix are
// all refused.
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
    // The text is streamed into the failure message so a failing expectation names its case.
    for (const auto& [text, count] : cases) {
        EXPECT_EQ(ParseByteCount(text), count) << text;
    }
}

// The first three serials expect the 8192-byte read and the last two the 65536-byte one, matching
// the split by generation that the usage text gives.
TEST(ZavCatTest, ReadsAreTheLargestOfTheGeneration) {
    EXPECT_EQ(LargestReadOfDevice("KTR1A000"), 8192);
    EXPECT_EQ(LargestReadOfDevice("KTR3B0007"), 8192);
    EXPECT_EQ(LargestReadOfDevice("KTR6C0001"), 8192);
    EXPECT_EQ(LargestReadOfDevice("KTR7A0001"), 65536);
    EXPECT_EQ(LargestReadOfDevice("KTR9E0001"), 65536);
}

// zavcat as a process, with the library registered in an isolated registry.
class ZavCatProcessTest : public ::testing::Test {
  protected:
    // The registry folder must exist before the library at ZAVLIB_PATH is registered for the user
    // with the tool at REGSVR_PATH; both are preconditions for every process test.
    void SetUp() override {
        ASSERT_FALSE(m_registry.Folder().empty());
        ASSERT_TRUE(CIsolatedRegistry::RegisterForUser(REGSVR_PATH, ZAVLIB_PATH));
    }
    // Runs "zavcat ARGS" under the given ZAV_SIMULATOR; its standard output goes through
    // `pipeTo` when that names a command (the status is then the reader's if it fails, else
    // zavcat's).
    static SProcessResult Run(const std::string& simulator, const std::string& args,
                              const std::string& pipeTo = "") {
        // Only the program path is quoted, so a path with spaces stays one word; ARGS are left for
        // the shell to split, so "-n 100001" reaches zavcat as two arguments.
        std::string command = std::string("'") + ZAVCAT_PATH + "' " + args;
        command += pipeTo.empty() ? "" : " | " + pipeTo;
        // ZAV_SIMULATOR is always set, so an empty simulator string gives a simulated bus without
        // devices rather than the USB bus.
        return RunProcess(ShellCommand(command), {.env = {{"ZAV_SIMULATOR", simulator}}});
    }

    CIsolatedRegistry m_registry;
};

// 100001 is a multiple of neither read size. With 65536-byte reads it is 65536 + 34465; with
// 8192-byte reads it is twelve whole reads (98304) and a last one of 1697. Both ways, the
// shortened final read is exercised.
TEST_F(ZavCatProcessTest, WritesExactlyTheBytesAskedForReproducibly) {
    for (const char* device : {"KTR7A0001:seed=4", "KTR3B0007:seed=4"}) {
        SCOPED_TRACE(device);
        const SProcessResult first = Run(device, "-n 100001");
        EXPECT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(first.err, "");
        EXPECT_EQ(first.out.size(), 100001u);
        const SProcessResult second = Run(device, "-n 100001");
        // The same seed must give the same stream, byte for byte.
        EXPECT_EQ(first.out, second.out);
    }
    // A different seed must already change the first kilobyte.
    EXPECT_NE(Run("KTR7A0001:seed=4", "-n 1K").out, Run("KTR7A0001:seed=5", "-n 1K").out);
}

// Each case fixes both the exit status and the exact standard error. Empty and busy simulators
// both leave no usable device, unplug turns into an I/O error, and head closing the pipe after
// 100000 bytes ends zavcat with status 0 and silence.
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
        const SProcessResult result = Run(c.simulator, c.args, c.pipeTo);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
    }
    // With 65536-byte reads, four reads (262144 bytes) fit before the unplug at 300000. The fifth
    // would need bytes up to 327680 and fails, so none of its bytes reach the output.
    const SProcessResult unplugged = Run("KTR7A0001:unplug=300000", "");
    EXPECT_EQ(unplugged.out.size(), 262144u);  // the whole reads before the failing one
}

TEST_F(ZavCatProcessTest, ANonBlockingPipeIsWaitedFor) {
    const std::string expected = Run("KTR7A0001:seed=4", "-n 300000").out;
    ASSERT_EQ(expected.size(), 300000u);

    // The pipe's write end non-blocking, as a reader may leave it: zavcat fills it and then
    // finds it full until the reader below begins.
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the test's ends of the pipe from leaking into the child.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    CChildProcess zavcat({ZAVCAT_PATH, "-n", "300000"},
                         {.env = {{"ZAV_SIMULATOR", "KTR7A0001:seed=4"}}, .stdoutFd = fds[1]});
    // The test's copy of the write end must go, or read below would never see end of file after
    // zavcat exits.
    close(fds[1]);
    ASSERT_TRUE(zavcat.Started());

    // The pause lets zavcat fill the pipe and meet a full non-blocking output before anything is
    // read; 300000 bytes are far more than a pipe holds by default.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string out;
    char buffer[4096];
    // read returns 0 only once every write end is closed, that is once zavcat has exited.
    for (ssize_t n = 0; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ASSERT_GT(n, 0);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    const SProcessResult result = zavcat.Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(out.size(), expected.size());
    // EXPECT_TRUE keeps a failure from printing two 300000-byte strings.
    EXPECT_TRUE(out == expected);
}

TEST_F(ZavCatProcessTest, HelpNamesTheSimulator) {
    const SProcessResult help = Run("", "--help");
    EXPECT_EQ(help.exitCode, 0);
    // The help must document both the environment variable and the -n option.
    EXPECT_NE(help.out.find("ZAV_SIMULATOR"), std::string::npos);
    EXPECT_NE(help.out.find("-n BYTES"), std::string::npos);
}

}  // namespace
