// regsvr's command line: what it refuses and how, and options in any order.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/IsolatedRegistry.h"
#include "testing/ProcessRunner.h"

namespace {

class RegsvrTest : public ::testing::Test {
  protected:
    // Each test gets its own isolated registry for its lifetime; an empty folder means it could
    // not be set up, and the test stops.
    void SetUp() override { ASSERT_FALSE(m_registry.Folder().empty()); }

    static SProcessResult Run(std::vector<std::string> args) {
        // The regsvr binary goes first, as argv[0].
        args.insert(args.begin(), REGSVR_PATH);
        return RunProcess(std::move(args));
    }

    CIsolatedRegistry m_registry;
};

// Each bad command line must exit with 2, put the given message on the first line of stderr and
// the usage text after it. "-ux" reports only the refused letter, and an empty argument counts as
// no valid module.
TEST_F(RegsvrTest, UsageErrorsSayWhatIsWrong) {
    const struct {
        std::vector<std::string> args;
        const char* firstLine;
    } cases[] = {
        {{}, "regsvr: no MODULE.so given\n"},
        {{"-x", "a.so"}, "regsvr: unknown argument '-x'\n"},
        {{"-ux", "a.so"}, "regsvr: unknown argument '-x'\n"},
        {{"--bogus", "a.so"}, "regsvr: unknown argument '--bogus'\n"},
        {{"--help=1"}, "regsvr: unknown argument '--help=1'\n"},
        {{"a.so", "b.so"}, "regsvr: one MODULE.so is needed\n"},
        {{"a.so", "--", "b.so"}, "regsvr: one MODULE.so is needed\n"},
        {{""}, "regsvr: one MODULE.so is needed\n"},
        {{"--machine", "a.so", "--user"}, "regsvr: --user and --machine exclude each other\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const SProcessResult result = Run(c.args);
        EXPECT_EQ(result.exitCode, 2);
        // This keeps the text up to and including the first newline; with no newline, npos + 1
        // wraps to 0 and gives an empty string.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.firstLine);
        EXPECT_NE(result.err.find("Usage: regsvr [-u] [--user | --machine] MODULE.so"),
                  std::string::npos);
    }
}

TEST_F(RegsvrTest, OptionsMayFollowTheModuleAndDashesEndThem) {
    const std::string module = ZAVLIB_PATH;
    const std::string store = m_registry.UserStore().string();
    // The module is registered and then unregistered, with the options on either side of it; each
    // message names the isolated user store.
    SProcessResult result = Run({module, "--user"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "regsvr: registered " + module + " in " + store + "\n");
    result = Run({"--user", module, "-u"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "regsvr: unregistered " + module + " from " + store + "\n");
    // After "--" a name that begins with '-' is the module.
    result = Run({"--", "-missing.so"});
    // A module that cannot be loaded is a failure (1), not a usage error (2).
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("-missing.so: cannot open shared object file"), std::string::npos)
        << result.err;
}

}  // namespace
