// zavtest: tests a file or a stream with the meter's five randomness tests.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/TextFormat.h"
#include "tools/common/ByteCount.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Output.h"
#include "tools/zavtest/BusError.h"
#include "tools/zavtest/ChunkReader.h"
#include "tools/zavtest/PrintableName.h"
#include "tools/zavtest/StopSignals.h"
#include "tools/zavtest/StreamTester.h"
#include "tools/zavtest/Verdict.h"
#include "zavmeter/statistics/TestKernels.h"

using zav::statistics::ActiveTestKernels;
using zav::statistics::ActiveTestKernelsError;
using zav::statistics::AllTestKernels;

namespace {

// Exit status for every usage, open, read and write error; it is taken from EVerdict so that all
// of zavtest's exit statuses come from that one enum.
constexpr int kExitError = static_cast<int>(EVerdict::kError);

// A printf format whose one conversion main fills with kVerdictBytes; it ends mid-section because
// PrintKernels prints the kernel list right after "same figures:".
constexpr const char* kUsage =
    "Usage: zavtest [--json] [-n BYTES] [--until-fail] [FILE]\n"
    "Tests FILE (or standard input, when FILE is missing or '-'; a FIFO works) with the\n"
    "meter's five randomness tests: 1/0 balance, autocorrelation of orders 1 to 32, serial,\n"
    "OQSO (Monkey Test) and entropy, each with its chi-square meta test, and the two\n"
    "Kolmogorov-Smirnov meta tests. Every whole 65536-byte chunk is tested; nothing is\n"
    "dropped. A trailing partial chunk is not tested and is reported on stderr.\n"
    "\n"
    "The failure rules and the meter are applied after every chunk. While it runs and\n"
    "stderr is a terminal, a progress line shows the bytes tested, MB/s and the meter.\n"
    "SIGINT (Ctrl-C) or SIGTERM ends the input: what was tested so far is reported.\n"
    "\n"
    "Output (stdout): the 53-line test log, its first line naming the source.\n"
    "\n"
    "Exit status:\n"
    "  0  passed: the meter is not frozen at the end\n"
    "  1  failed: the meter is frozen at the end\n"
    "  2  usage, read or write error\n"
    "  3  nothing tested: the input is shorter than one chunk\n"
    "  4  inconclusive: fewer bytes tested than a verdict needs (%" PRIu64
    " bytes;\n"
    "     below that good data freezes the meter too often)\n"
    "\n"
    "Options:\n"
    "  --json             one JSON object with every figure instead of the log\n"
    "  -n, --bytes BYTES  test only the first BYTES of the input (suffixes K, M, G, T\n"
    "                     multiply by 1024, 1024^2, 1024^3, 1024^4)\n"
    "  --until-fail       stop at the first chunk after which the meter is frozen, once\n"
    "                     the input is long enough for a verdict, and say how many bytes\n"
    "                     that took\n"
    "  -h, --help         this text\n"
    "  --version          the program's name and version\n"
    "\n"
    "Environment:\n"
    "  ZAV_KERNELS=NAME  runs the tests' word loops with the named kernels instead of\n"
    "                    the fastest ones this processor can run; every set gives the\n"
    "                    same figures:\n";

// The defaults, with no options given, are the text log, no byte limit and standard input, because
// "-" is the path.
struct Options {
    bool json = false;
    bool untilFail = false;
    // Empty means the input is read until its end or a stop signal; otherwise the reader stops at
    // this many bytes.
    std::optional<uint64_t> limit;
    std::string path = "-";
};

enum class EParse { kRun, kHelp, kVersion, kError };

// Reads the options into options and returns kHelp or kVersion as soon as either is seen, so any
// later arguments are not checked. kError comes only after one message on stderr.
EParse ParseOptions(int argc, char** argv, Options& options) {
    // The long-only values start at 256 so they cannot clash with any short option character; the
    // default case relies on this when it tests optopt >= kJson.
    enum { kJson = 256, kUntilFail, kVersion };
    static const option kLong[] = {{"json", no_argument, nullptr, kJson},
                                   {"until-fail", no_argument, nullptr, kUntilFail},
                                   {"version", no_argument, nullptr, kVersion},
                                   {"bytes", required_argument, nullptr, 'n'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
    opterr = 0;  // the messages below are zavtest's own, one line each
    int c = 0;
    // The leading ':' makes getopt_long return ':' rather than '?' when -n or --bytes has no
    // value, so the two cases get different messages.
    while ((c = getopt_long(argc, argv, ":hn:", kLong, nullptr)) != -1) {
        switch (c) {
            case 'h':
                return EParse::kHelp;
            case kVersion:
                return EParse::kVersion;
            case kJson:
                options.json = true;
                break;
            case kUntilFail:
                options.untilFail = true;
                break;
            case 'n':
                // A second -n replaces the first. ParseByteCount returns an empty optional on bad
                // text, and that is what the check below catches.
                options.limit = zav::tools::ParseByteCount(optarg);
                if (!options.limit) {
                    std::fprintf(stderr,
                                 "zavtest: -n needs a byte count such as 1048576 or 256M, not "
                                 "'%s'\n",
                                 PrintableName(optarg).c_str());
                    return EParse::kError;
                }
                break;
            case ':':
                // argv[optind - 1] is the word that needed a value, for example "--bytes" given
                // last on the command line.
                std::fprintf(stderr, "zavtest: %s needs a value (see zavtest --help)\n",
                             PrintableName(argv[optind - 1]).c_str());
                return EParse::kError;
            default:
                // getopt_long names a long option given a value it does not take in optopt.
                std::fprintf(stderr, "zavtest: %s '%s' (see zavtest --help)\n",
                             optopt >= kJson ? "no value may follow" : "unknown option",
                             PrintableName(argv[optind - 1]).c_str());
                return EParse::kError;
        }
    }
    if (argc - optind > 1) {
        std::fprintf(stderr, "zavtest: only one FILE may be given (see zavtest --help)\n");
        return EParse::kError;
    }
    // With no operand, path keeps its default "-", which means standard input.
    if (optind < argc) {
        options.path = argv[optind];
    }
    return EParse::kRun;
}

// Shows at most one progress line a second, and only when stderr is a terminal. The leading '\r'
// rewrites the same line each time, and Clear blanks it so later stderr messages start on a clean
// line.
class CProgress {
  public:
    CProgress() : m_bEnabled(isatty(STDERR_FILENO) == 1), m_start(Clock::now()), m_last(m_start) {}

    void Update(const CStreamTester& tester) {
        if (!m_bEnabled) {
            return;
        }
        const auto now = Clock::now();
        // m_last starts at m_start, so the first line appears only after a full second. This also
        // keeps seconds at one or more below, so the rate never divides by zero.
        if (now - m_last < std::chrono::seconds(1)) {
            return;
        }
        m_last = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        // MB here means 10^6 bytes. For example, 500000000 bytes after 2 s print as "500 MB
        // tested, 250.0 MB/s".
        const double mb = static_cast<double>(tester.BytesTested()) / 1e6;
        // The trailing spaces overwrite what is left of a longer earlier line. "+" follows the
        // meter while it is not frozen.
        std::fprintf(stderr, "\r%.0f MB tested, %.1f MB/s, meter %.1f%s   ", mb, mb / seconds,
                     tester.Meter(), tester.IsFrozen() ? " (frozen)" : "+");
        m_bShown = true;
    }
    void Clear() const {
        if (m_bShown) {
            // Sixty spaces wipe the progress line, and the second '\r' leaves the cursor at its
            // start.
            std::fprintf(stderr, "\r%60s\r", "");
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    bool m_bEnabled;
    bool m_bShown = false;
    Clock::time_point m_start;
    Clock::time_point m_last;
};

// Closes fd when the scope ends, but skips 0 to 2, so standard input read through "-" is left
// open.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd > STDERR_FILENO) {
            close(fd);
        }
    }
};

// The kernel sets, one a line, marked as this processor can run them and as chosen.
void PrintKernels() {
    const CTestKernels& active = ActiveTestKernels();
    for (const CTestKernels* kernels : AllTestKernels()) {
        // The active set is picked out by its address among all the sets.
        const char* mark = kernels == &active ? "  (in use)" : "";
        // Each name and description is turned into a std::string for its NUL-terminated c_str(),
        // which printf's %s needs.
        std::printf("  %-10s %s%s%s\n", std::string(kernels->Name()).c_str(),
                    std::string(kernels->Description()).c_str(),
                    kernels->Supported() ? "" : "  (not on this processor)", mark);
    }
}

// What reading and testing the input came to.
struct STested {
    uint64_t bytes = 0;
    bool frozen = false;
    // Trailing bytes that did not fill a whole chunk and so were not tested.
    size_t leftOver = 0;
    int stopSignal = 0;             // SIGINT or SIGTERM when one ended the input
    bool stoppedAtFailure = false;  // --until-fail stopped at a frozen meter
};

// Tests the input chunk by chunk; false (after a message) on a read error.
bool TestInput(int fd, const std::string& name, const Options& options, const CStopSignals& stop,
               CStreamTester& tester, STested& tested) {
    // The reader hands out whole chunks of kChunkBytes as 32-bit words; TestChunk takes them in
    // that form.
    CChunkReader reader(fd, CStreamTester::kChunkBytes);
    // Gives the reader the stop signals' descriptor, so that SIGINT or SIGTERM can end a read that
    // is waiting.
    reader.SetStopFd(stop.Fd());
    if (options.limit) {
        reader.SetLimit(*options.limit);
    }
    // Only a mapped file can lose its end while it is read. If it does, zavtest leaves with this
    // message and kExitError instead of reporting.
    if (reader.Mapped()) {
        ExitOnBusError("zavtest: '" + name +
                           "' shrank while it was tested: its end is gone, nothing is reported\n",
                       kExitError);
    }
    CProgress progress;
    // The loop runs until Next returns null. The meter is updated inside TestChunk, so the checks
    // below see its state after each chunk.
    while (const uint32_t* chunk = reader.Next()) {
        tester.TestChunk(chunk);
        progress.Update(tester);
        // A freeze before kVerdictBytes does not stop the run, because short good inputs freeze
        // too often to count as a failure.
        if (options.untilFail && tester.IsFrozen() && tester.BytesTested() >= kVerdictBytes) {
            tested.stoppedAtFailure = true;
            break;
        }
    }
    progress.Clear();
    tested.bytes = tester.BytesTested();
    tested.frozen = tester.IsFrozen();
    tested.leftOver = reader.LeftOver();
    // Take is called only when the reader says a signal stopped it; otherwise stopSignal stays 0.
    tested.stopSignal = reader.Stopped() ? stop.Take() : 0;
    // The tallies are filled in even on a read error, but the caller then returns kExitError
    // without using them.
    if (!reader.Error().empty()) {
        std::fprintf(stderr, "zavtest: read error on '%s': %s\n", name.c_str(),
                     reader.Error().c_str());
        return false;
    }
    return true;
}

// The lines on stderr that go with the verdict.
void ExplainVerdict(EVerdict verdict, const STested& tested, const Options& options) {
    // The stop message comes first, whatever the verdict.
    if (tested.stopSignal != 0) {
        std::fprintf(stderr, "zavtest: stopped by %s after %" PRIu64 " bytes\n",
                     tested.stopSignal == SIGINT ? "SIGINT" : "SIGTERM", tested.bytes);
    }
    // No whole chunk was read. A 1000-byte input prints "the input's 1000 bytes are less than one
    // 65536-byte chunk" followed by the byte count a verdict needs.
    if (verdict == EVerdict::kNothingTested) {
        if (tested.leftOver == 0) {
            std::fprintf(stderr, "zavtest: nothing tested: the input is empty");
        } else {
            std::fprintf(stderr,
                         "zavtest: nothing tested: the input's %zu bytes are less than one "
                         "65536-byte chunk",
                         tested.leftOver);
        }
        std::fprintf(stderr, "; a verdict needs at least %" PRIu64 " bytes\n", kVerdictBytes);
        return;
    }
    // This is reached only when at least one chunk was tested, so the untested tail is mentioned
    // separately.
    if (tested.leftOver > 0) {
        std::fprintf(stderr,
                     "zavtest: the last %zu bytes are less than one 65536-byte chunk and were "
                     "not tested\n",
                     tested.leftOver);
    }
    if (verdict == EVerdict::kInconclusive) {
        std::fprintf(stderr,
                     "zavtest: inconclusive: %" PRIu64
                     " bytes tested; a verdict needs at least %" PRIu64 " bytes%s\n",
                     tested.bytes, kVerdictBytes,
                     tested.frozen ? " (the meter froze, as it does on more than 1 % of good "
                                     "inputs this short)"
                                   : "");
    } else if (options.untilFail) {
        if (tested.stoppedAtFailure) {
            std::fprintf(stderr, "zavtest: the meter froze after %" PRIu64 " bytes\n",
                         tested.bytes);
        } else {
            std::fprintf(stderr, "zavtest: the meter did not freeze in %" PRIu64 " bytes\n",
                         tested.bytes);
        }
    }
}

// Returns the verdict's value as the exit status, or kExitError if opening, reading or writing
// fails.
int Run(const Options& options) {
    const bool fromStdin = options.path == "-";
    const std::string name = fromStdin ? "stdin" : PrintableName(options.path);
    // O_CLOEXEC keeps the descriptor out of any program started later from this process.
    const int fd = fromStdin ? STDIN_FILENO : open(options.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "zavtest: cannot open '%s': %s\n", name.c_str(), std::strerror(errno));
        return kExitError;
    }
    const FdCloser closer{fd};

    // SIGINT and SIGTERM end the input while it is read (they are blocked before the test
    // threads start, so that all of them inherit that), and end zavtest as usual once it is
    // read: a report that cannot be written is not waited for beyond one of them.
    std::optional<CStopSignals> stop(std::in_place);
    auto tester = std::make_unique<CStreamTester>(name);
    STested tested;
    if (!TestInput(fd, name, options, *stop, *tester, tested)) {
        return kExitError;
    }
    // Destroying the stop signals here, before the verdict and the write, is why stop is held in
    // an optional. A signal during the write then ends zavtest, as the comment above describes.
    stop.reset();
    const EVerdict verdict = VerdictOf(tested.bytes, tested.frozen);
    ExplainVerdict(verdict, tested, options);

    // One timestamp is taken, and it goes into whichever report is built.
    const int64_t now = std::time(nullptr);
    const std::string report = options.json ? tester->JsonText(now) : tester->LogText(now);
    if (!zav::tools::WriteAll(STDOUT_FILENO, report.data(), report.size())) {
        std::fprintf(stderr, "zavtest: cannot write the report: %s\n", std::strerror(errno));
        return kExitError;
    }
    // The EVerdict values are the exit statuses listed in the usage text.
    return static_cast<int>(verdict);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    switch (ParseOptions(argc, argv, options)) {
        case EParse::kError:
            return kExitError;
        case EParse::kHelp:
            // kVerdictBytes fills the usage text's single %PRIu64.
            std::printf(kUsage, kVerdictBytes);
            PrintKernels();
            return static_cast<int>(EVerdict::kPassed);
        case EParse::kVersion:
            zav::tools::PrintVersion("zavtest");
            return static_cast<int>(EVerdict::kPassed);
        case EParse::kRun:
            break;
    }
    // The kernel choice is checked only for a real run, so --help and --version still work when
    // ZAV_KERNELS names a set that cannot be used.
    if (!ActiveTestKernelsError().empty()) {
        std::fprintf(stderr, "zavtest: %s\n", ActiveTestKernelsError().c_str());
        return kExitError;
    }
    return Run(options);
}
