// The example programs as a client sees the device library: each runs against a simulated
// generator through the build's library, registered in an isolated registry, and the
// README shows the program of zavid.cpp as it is.

#include <gtest/gtest.h>
#include <regex.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/IsolatedRegistry.h"
#include "testing/ProcessRunner.h"

namespace {

// Whether all of `text` matches the extended regular expression `pattern` (POSIX regex.h:
// std::regex draws false uninitialised-use warnings from GCC 12 in the sanitizer builds).
bool FullMatch(const std::string& text, const std::string& pattern) {
    regex_t compiled;
    if (regcomp(&compiled, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return false;
    }
    const bool matched = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return matched;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The examples as processes; the library is registered unless `registered` is false.
class ExamplesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_registry.Folder().empty());
        ASSERT_TRUE(CIsolatedRegistry::RegisterForUser(REGSVR_PATH, ZAVLIB_PATH));
    }
    // Runs "EXAMPLE ARGS" under the given ZAV_SIMULATOR; its standard output goes through
    // `pipeTo` when that names a command (the status is then the reader's if it fails, else
    // the example's).
    static SProcessResult Run(const std::string& simulator, const std::string& example,
                              const std::string& args = "", const std::string& pipeTo = "") {
        std::string command = std::string("'") + EXAMPLES_DIR + "/" + example + "' " + args;
        command += pipeTo.empty() ? "" : " | " + pipeTo;
        return RunProcess(ShellCommand(command), {.env = {{"ZAV_SIMULATOR", simulator}}});
    }

    CIsolatedRegistry m_registry;
};

TEST(ExamplesReadmeTest, TheReadmeShowsZavidAsItIs) {
    const std::string readme = ReadFile(README_PATH);
    const std::string fence = "```cpp\n";
    const std::size_t begin = readme.find(fence + "// zavid.cpp");
    ASSERT_NE(begin, std::string::npos) << "the README shows no zavid.cpp";
    const std::size_t first = begin + fence.size();
    const std::size_t end = readme.find("```", first);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(readme.substr(first, end - first), ReadFile(ZAVID_SOURCE));
}

TEST_F(ExamplesTest, ZavidPrintsTheIdentityAndTenBytes) {
    const SProcessResult result = Run("KTR7A0001", "zavid");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(FullMatch(result.out, "DeviceId \"KTR7A0001\": 0x00000000 \n([0-9A-F]{2} ){10}\n"))
        << result.out;
}

// The output that the README shows for a machine without a generator.
TEST_F(ExamplesTest, ZavidWithoutAGeneratorPrintsTheLibrarysText) {
    const SProcessResult result = Run("", "zavid");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "DeviceId \"\": 0x8004440A ZAV device not found or already in use.\n"
              "RandBytes: 0x8004440A ZAV device not found or already in use.\n");
}

TEST_F(ExamplesTest, ZavinfoPrintsTheIdentityAndTheStatistics) {
    const SProcessResult result = Run("KTR7A0001", "zavinfo");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string expected = "DeviceId        KTR7A0001\n";
    for (int i = 0; i < 17; ++i) {
        expected += "RuntimeInfo\\[" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                    "\\] -?[0-9]+\\.[0-9]{6}\n";
    }
    EXPECT_TRUE(FullMatch(result.out, expected)) << result.out;
}

TEST_F(ExamplesTest, ZavreadWritesTheBytesInOrder) {
    // Not a whole number of reads, for a generation of 65536-byte and one of 8192-byte reads;
    // the counting stream shows a read lost, repeated or cut.
    for (const char* device : {"KTR7A0001:pattern=counting", "KTR3B0007:pattern=counting"}) {
        SCOPED_TRACE(device);
        const SProcessResult result = Run(device, "zavread", "150001");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out.size(), 150001u);
        const SProcessResult checked =
            Run(device, "zavread", "150001",
                std::string("'") + ZAVFIRMWARE_PATH + "' --check-counting");
        EXPECT_EQ(checked.exitCode, 0) << checked.err << checked.out;
    }
}

TEST_F(ExamplesTest, FailuresPrintTheLibrarysText) {
    const struct {
        const char* simulator;
        const char* example;
        const char* args;
        int exitCode;
        const char* err;
    } cases[] = {
        {"KTR1A0001", "zavinfo", "", 1,
         "zavinfo: RuntimeInfo: ZAV stats not supported with this device.\n"},
        {"", "zavinfo", "", 1, "zavinfo: DeviceId: ZAV device not found or already in use.\n"},
        {"", "zavread", "10", 1, "zavread: DeviceId: ZAV device not found or already in use.\n"},
        {"KTR7A0001:unplug=300000", "zavread", "1000000", 1,
         "zavread: RandBytes: ZAV I/O error.\n"},
        {"KTR7A0001", "zavread", "", 2, "usage: zavread BYTES\n"},
        {"KTR7A0001", "zavread", "10x", 2, "usage: zavread BYTES\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.simulator) + " " + c.example + " " + c.args);
        const SProcessResult result = Run(c.simulator, c.example, c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
    }
    // The whole reads before the failing one reach the output.
    EXPECT_EQ(Run("KTR7A0001:unplug=300000", "zavread", "1000000").out.size(), 262144u);
}

// Without the library's registration the class cannot be created, and each says so.
TEST_F(ExamplesTest, WithoutTheRegistrationCreationFails) {
    std::filesystem::remove(m_registry.UserStore());
    EXPECT_EQ(Run("KTR7A0001", "zavid").out,
              "cannot create ZAVLIB.ZAV: the ProgID is not registered or names no class\n");
    for (const char* example : {"zavinfo", "zavread"}) {
        const SProcessResult result = Run("KTR7A0001", example, "10");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  std::string(example) +
                      ": cannot create the generator object: the class is not registered\n");
    }
}

}  // namespace
